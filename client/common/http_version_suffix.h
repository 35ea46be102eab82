#ifndef KESTROVIA_COMMON_HTTP_VERSION_SUFFIX_H
#define KESTROVIA_COMMON_HTTP_VERSION_SUFFIX_H

// Written right behind the URI of an HTTP request line; it carries its own
// leading blank, so a request line is method, blank, URI and this suffix.
inline constexpr char HttpVersionSuffix[] = " HTTP/1.1";

#endif
