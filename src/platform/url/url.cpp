#include "platform/url/url.h"

#include "platform/url/percent_encoding.h"
#include "platform/url/special_scheme.h"

namespace corvane::url {

bool Url::is_special() const { return is_special_scheme(scheme_); }

std::string Url::pathname() const
{
    // The URL path serializer: an opaque path as it is, else "/" before each segment.
    if (opaque_path_)
        return *opaque_path_;
    std::string output;
    for (const auto& segment : path_) {
        output.push_back('/');
        output += segment;
    }
    return output;
}

std::string Url::href() const
{
    // 1. Let output be url's scheme and U+003A (:) concatenated.
    std::string output = scheme_ + ":";
    // 2. If url's host is non-null: "//", the credentials if any, the host, the port if any.
    if (host_) {
        output += "//";
        if (!username_.empty() || !password_.empty()) {
            output += username_;
            if (!password_.empty()) {
                output.push_back(':');
                output += password_;
            }
            output.push_back('@');
        }
        output += host_->serialized;
        if (port_) {
            output.push_back(':');
            output += std::to_string(*port_);
        }
    }
    // 3. If url's host is null, url does not have an opaque path, url's path's size is
    //    greater than 1, and url's path[0] is the empty string, then append "/." so that the
    //    path cannot be read back as a host.
    if (!host_ && !opaque_path_ && path_.size() > 1 && path_[0].empty())
        output += "/.";
    // 4. Append the result of URL path serializing url.
    output += pathname();
    // 5. If url's query is non-null, append U+003F (?), followed by url's query.
    if (query_) {
        output.push_back('?');
        output += *query_;
    }
    // 6. If url's fragment is non-null, append U+0023 (#), followed by url's fragment.
    if (fragment_) {
        output.push_back('#');
        output += *fragment_;
    }
    return output;
}

Url Url::with_upper_case_triplets() const
{
    Url upper = *this;
    for (std::string& segment : upper.path_)
        upper_case_percent_triplets(segment);
    if (upper.opaque_path_)
        upper_case_percent_triplets(*upper.opaque_path_);
    if (upper.query_)
        upper_case_percent_triplets(*upper.query_);
    return upper;
}

} // namespace corvane::url
