/*
 * Turns OpenSSL's certificate stack into plain values that outlive it. Each certificate gives one
 * entry in stack order, even when its subject or date cannot be read.
 */
#include "install/net/verified_chain.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/x509.h>

#include <ctime>
#include <memory>

namespace corvane {

namespace {

std::string subject_text(const X509* certificate)
{
    const std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
    // RFC 2253 as OpenSSL writes it, but bytes above 0x7F kept instead of escaped, so that a
    // name in UTF-8 reads as it is.
    if (!out || X509_NAME_print_ex(out.get(), X509_get_subject_name(certificate), 0,
                                   XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0)
        return {};
    char* data = nullptr;
    // The pointer leads into the BIO's own memory, so the text is copied before `out` frees it.
    const long length = BIO_get_mem_data(out.get(), &data);
    return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

std::optional<std::chrono::sys_seconds> not_after(const X509* certificate)
{
    std::tm time {};
    if (ASN1_TIME_to_tm(X509_get0_notAfter(certificate), &time) != 1)
        return std::nullopt;
    using namespace std::chrono;
    // tm counts years from 1900 and months from 0: tm_year 130 with tm_mon 0 becomes January 2030.
    const year_month_day date {year(time.tm_year + 1900), month(static_cast<unsigned>(time.tm_mon + 1)),
                               day(static_cast<unsigned>(time.tm_mday))};
    if (!date.ok())
        return std::nullopt;
    // ASN1_TIME_to_tm fills in GMT, so the sum is already system-clock time; mktime would wrongly
    // shift it by the local zone.
    return sys_days(date) + hours(time.tm_hour) + minutes(time.tm_min) + seconds(time.tm_sec);
}

} // namespace

std::vector<ChainCertificate> read_chain_certificates(const stack_st_X509* chain)
{
    std::vector<ChainCertificate> certificates;
    if (chain == nullptr)
        return certificates;
    for (int i = 0; i < sk_X509_num(chain); ++i) {
        const X509* certificate = sk_X509_value(chain, i);
        certificates.push_back({subject_text(certificate), not_after(certificate)});
    }
    return certificates;
}

} // namespace corvane
