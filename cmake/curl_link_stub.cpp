// Link-time stand-in for libcurl.so.4: the same soname and function names, but no symbol
// versions. Debian's libcurl versions its symbols (CURL_OPENSSL_4), and a binary linked
// against it asks for that version, which a libcurl built elsewhere (another TLS library,
// or none) does not offer; linked against this, the binary asks for plain names, which every
// libcurl.so.4 provides. Never loaded at run time: the system's libcurl.so.4 is.
// The signatures do not matter for linking; only the names do.
extern "C" {
void curl_easy_cleanup() {}
void curl_easy_getinfo() {}
void curl_easy_init() {}
void curl_easy_pause() {}
void curl_easy_setopt() {}
void curl_global_init() {}
void curl_multi_add_handle() {}
void curl_multi_cleanup() {}
void curl_multi_info_read() {}
void curl_multi_init() {}
void curl_multi_perform() {}
void curl_multi_poll() {}
void curl_multi_remove_handle() {}
void curl_share_cleanup() {}
void curl_share_init() {}
void curl_share_setopt() {}
void curl_slist_append() {}
void curl_slist_free_all() {}
void curl_version_info() {}
}
