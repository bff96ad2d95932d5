// The named constants of the registered configuration items, one for each, spelt like the key.
#pragma once

#include "config/ConfigKey.h"

namespace emberd {

/// The registered configuration items by name: `config.getActiveInt(key::portNo)`. Every item
/// that Config registers has its constant here, spelt exactly like the key.
namespace key {

inline constexpr ConfigKey audioCDSupport{"audioCDSupport"};
inline constexpr ConfigKey cdrdao{"cdrdao"};
inline constexpr ConfigKey cdrdaoPath{"cdrdaoPath"};
inline constexpr ConfigKey cdrecordPath{"cdrecordPath"};
inline constexpr ConfigKey DVDplusRW_formatPath{"DVDplusRW_formatPath"};
inline constexpr ConfigKey gracetime{"gracetime"};
inline constexpr ConfigKey growisofsPath{"growisofsPath"};
inline constexpr ConfigKey maxVerifySpeed{"maxVerifySpeed"};
inline constexpr ConfigKey mkisofsPath{"mkisofsPath"};
inline constexpr ConfigKey mpg123Path{"mpg123Path"};
inline constexpr ConfigKey ogg123Path{"ogg123Path"};
inline constexpr ConfigKey overburnSupport{"overburnSupport"};
inline constexpr ConfigKey overburnSupportArgs{"overburnSupportArgs"};
inline constexpr ConfigKey portNo{"portNo"};
inline constexpr ConfigKey simulation{"simulation"};
inline constexpr ConfigKey soxPath{"soxPath"};
inline constexpr ConfigKey useUTF8{"useUTF8"};
inline constexpr ConfigKey KindlerDir{"KindlerDir"};

/// Every constant above, so a test can hold them against the registered items.
inline constexpr ConfigKey kAll[] = {
    audioCDSupport, cdrdao,          cdrdaoPath,          cdrecordPath, DVDplusRW_formatPath,
    gracetime,      growisofsPath,   maxVerifySpeed,      mkisofsPath,  mpg123Path,
    ogg123Path,     overburnSupport, overburnSupportArgs, portNo,       simulation,
    soxPath,        useUTF8,         KindlerDir};

}  // namespace key
}  // namespace emberd
