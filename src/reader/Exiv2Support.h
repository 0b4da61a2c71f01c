#pragma once
// Shared set-up of exiv2 for the reader's files that use it.
// exiv2 0.27 hands out std::auto_ptr in its API; the warning about that type
// is silenced for the files that include this header.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

#include <QString>

namespace pwexiv2 {

// Prepares exiv2 for use from several threads (once per process) and routes
// its own messages away from standard error.
void initialize();

} // namespace pwexiv2
