#pragma once

// The bucket and the table the application's service writes to, as the tests name them when
// they look at what the backend holds.

#include <string>

namespace velquin::test {

inline const std::string kBucket = "archivos-cifrados";
inline const std::string kTable = "archivos_seguros";

}  // namespace velquin::test
