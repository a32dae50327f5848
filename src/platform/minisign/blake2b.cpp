#include "platform/minisign/blake2b.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <array>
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

// The timed sample, 128 KiB of 0x5A, and its BLAKE2b-512 digest: a library that does not give
// that digest (one that fails to start under a configuration that allows no BLAKE2, say)
// takes no part in the choice.
constexpr std::size_t sample_size = 128 * 1024;
constexpr std::byte sample_byte {0x5A};
constexpr std::array<unsigned char, 64> sample_digest = {
    0xc6, 0x90, 0x71, 0xb9, 0x54, 0xa7, 0xa3, 0x0a, 0xa5, 0x30, 0xf8, 0x9a, 0x23, 0xdb, 0x61, 0x11,
    0x52, 0x26, 0x21, 0xbf, 0xaa, 0x1a, 0xaa, 0xcc, 0x7f, 0x71, 0x68, 0x6f, 0x2c, 0xfd, 0xa8, 0xce,
    0x79, 0x89, 0xad, 0x20, 0xfd, 0x8e, 0xc7, 0x03, 0xd7, 0x6f, 0x42, 0xd8, 0x82, 0x07, 0x89, 0xf6,
    0x62, 0xf8, 0xbb, 0x22, 0xda, 0x10, 0x5f, 0xe4, 0x83, 0x6a, 0x93, 0xec, 0xab, 0xec, 0x2a, 0x62,
};

// How long the code takes over the sample; nothing when it does not give the known digest.
std::optional<std::chrono::steady_clock::duration> time_over_sample(Blake2bCode code,
                                                                    std::span<const std::byte> sample)
{
    const auto start = std::chrono::steady_clock::now();
    Blake2b512 hash(code);
    hash.update(sample);
    const std::optional<Blake2b512Digest> digest = hash.finish();
    const auto took = std::chrono::steady_clock::now() - start;
    if (!digest || !std::ranges::equal(*digest, std::as_bytes(std::span(sample_digest))))
        return std::nullopt;
    return took;
}

// The faster of the codes that give the known digest: the best of a few rounds over the
// sample, taken in turns so that a slow moment of the machine cannot favour one side; a code
// that gives another digest, or none, in any round is out. libcrypto when neither qualifies,
// so that a check fails as it would with libcrypto alone.
Blake2bCode timed_choice()
{
    struct Contender {
        Blake2bCode code;
        bool qualified;
        std::chrono::steady_clock::duration best = std::chrono::steady_clock::duration::max();
    };
    std::array<Contender, 2> contenders {{{Blake2bCode::libcrypto, true}, {Blake2bCode::libsodium, libsodium_started()}}};
    const std::vector<std::byte> sample(sample_size, sample_byte);
    for (int round = 0; round < 5; ++round) {
        for (Contender& contender : contenders) {
            if (!contender.qualified)
                continue;
            const auto took = time_over_sample(contender.code, sample);
            contender.qualified = took.has_value();
            contender.best = std::min(contender.best, took.value_or(contender.best));
        }
    }
    const auto& [libcrypto, libsodium] = contenders;
    return libsodium.qualified && (!libcrypto.qualified || libsodium.best < libcrypto.best) ? Blake2bCode::libsodium
                                                                                            : Blake2bCode::libcrypto;
}

} // namespace

Blake2bCode fastest_blake2b_code()
{
    static const Blake2bCode fastest = timed_choice();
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
