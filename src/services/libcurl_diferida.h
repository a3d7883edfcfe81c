#pragma once

// libcurl is opened on first use rather than with the program (see libcurl_diferida.cpp).

namespace velquin {

// Opens libcurl on a thread of its own, so that the first request finds it loaded. Returns at
// once; calling it more than once does no harm.
void precargar_libcurl();

}  // namespace velquin
