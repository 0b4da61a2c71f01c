/*
 * Prepares Exiv2's XMP parser and mutes its log once, with concurrent callers waiting.
 */
#include "Exiv2Support.h"

#include <mutex>

namespace pwexiv2 {

void initialize()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::XmpParser::initialize();
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    });
}

} // namespace pwexiv2
