#include "platform/minisign/blake2b.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace corvane {

// One running hash; false from a step means the library failed.
class Blake2bState {
public:
    virtual ~Blake2bState() = default;
    [[nodiscard]] virtual bool update(std::span<const std::byte> bytes) = 0;
    [[nodiscard]] virtual bool finish(Blake2b512Digest& digest) = 0;
};

namespace {

class LibcryptoState final : public Blake2bState {
public:
    LibcryptoState() : context_(EVP_MD_CTX_new()) {}
    ~LibcryptoState() override { EVP_MD_CTX_free(context_); }
    LibcryptoState(const LibcryptoState&) = delete;
    LibcryptoState& operator=(const LibcryptoState&) = delete;

    [[nodiscard]] bool start()
    {
        return checked(context_ != nullptr && EVP_DigestInit_ex(context_, EVP_blake2b512(), nullptr) == 1);
    }

    bool update(std::span<const std::byte> bytes) override
    {
        return checked(EVP_DigestUpdate(context_, bytes.data(), bytes.size()) == 1);
    }

    bool finish(Blake2b512Digest& digest) override
    {
        unsigned int length = 0;
        return checked(EVP_DigestFinal_ex(context_, reinterpret_cast<unsigned char*>(digest.data()), &length) == 1
                       && length == digest.size());
    }

private:
    // Other users of libcrypto in the process must not find our failures on its error queue.
    static bool checked(bool done)
    {
        if (!done)
            ERR_clear_error();
        return done;
    }

    EVP_MD_CTX* context_;
};

bool libsodium_started()
{
    // sodium_init picks the vectorised code for this processor; safe to call from any thread.
    static const bool started = sodium_init() >= 0;
    return started;
}

class LibsodiumState final : public Blake2bState {
public:
    [[nodiscard]] bool start()
    {
        return libsodium_started() && crypto_generichash_init(&state_, nullptr, 0, output_size) == 0;
    }

    bool update(std::span<const std::byte> bytes) override
    {
        const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
        return crypto_generichash_update(&state_, data, bytes.size()) == 0;
    }

    bool finish(Blake2b512Digest& digest) override
    {
        return crypto_generichash_final(&state_, reinterpret_cast<unsigned char*>(digest.data()), digest.size()) == 0;
    }

private:
    static constexpr std::size_t output_size = std::tuple_size_v<Blake2b512Digest>;

    crypto_generichash_state state_ {};
};

template <class State>
std::unique_ptr<Blake2bState> started()
{
    auto state = std::make_unique<State>();
    if (!state->start())
        return nullptr;
    return state;
}

// The best of a few rounds over the sample, taken in turns so that a slow moment of the
// machine cannot favour one side.
Blake2bCode timed_choice()
{
    const std::vector<std::byte> sample(128 * 1024, std::byte {0x5A});
    const auto time_of = [&sample](Blake2bCode code) {
        const auto start = std::chrono::steady_clock::now();
        Blake2b512 hash(code);
        hash.update(sample);
        (void)hash.finish();
        return std::chrono::steady_clock::now() - start;
    };
    auto libcrypto_best = std::chrono::steady_clock::duration::max();
    auto libsodium_best = std::chrono::steady_clock::duration::max();
    for (int round = 0; round < 5; ++round) {
        libcrypto_best = std::min(libcrypto_best, time_of(Blake2bCode::libcrypto));
        libsodium_best = std::min(libsodium_best, time_of(Blake2bCode::libsodium));
    }
    return libsodium_best < libcrypto_best ? Blake2bCode::libsodium : Blake2bCode::libcrypto;
}

} // namespace

Blake2bCode fastest_blake2b_code()
{
    static const Blake2bCode fastest = libsodium_started() ? timed_choice() : Blake2bCode::libcrypto;
    return fastest;
}

Blake2b512::Blake2b512(Blake2bCode code)
    : state_(code == Blake2bCode::libsodium ? started<LibsodiumState>() : started<LibcryptoState>())
{
}

Blake2b512::Blake2b512(Blake2b512&&) noexcept = default;
Blake2b512& Blake2b512::operator=(Blake2b512&&) noexcept = default;
Blake2b512::~Blake2b512() = default;

void Blake2b512::update(std::span<const std::byte> bytes)
{
    if (state_ && !bytes.empty() && !state_->update(bytes))
        state_.reset();
}

std::optional<Blake2b512Digest> Blake2b512::finish()
{
    if (!state_)
        return std::nullopt;
    Blake2b512Digest digest {};
    const bool done = state_->finish(digest);
    state_.reset();
    if (!done)
        return std::nullopt;
    return digest;
}

} // namespace corvane
