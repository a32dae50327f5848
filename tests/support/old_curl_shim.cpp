// Preloaded by tests: the libcurl that is loaded, saying of itself that it is 7.73.0, the
// release before the oldest one the client works with. All else it says is its own.
#include <curl/curl.h>
#include <dlfcn.h>

extern "C" curl_version_info_data* curl_version_info(CURLversion age)
{
    using Real = curl_version_info_data* (*)(CURLversion);
    static curl_version_info_data told = [age] {
        const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "curl_version_info"));
        curl_version_info_data info = *real(age);
        info.version = "7.73.0";
        info.version_num = 0x074900;
        return info;
    }();
    return &told;
}
