// The cell texts every status table shares, so that the translation tables set the page's colours.
#pragma once

namespace emberd {

// The cell texts that every status table shares, so that the translation tables set the look
// of the page through the keys "colorTableCellBackground", "colorTableHeaderBackground" and
// "colorTableGrid".

/// The cell colour key in double quotes, for cells that carry further attributes.
inline constexpr const char* cellColor = "\"<i18n>colorTableCellBackground</i18n>\"";
inline constexpr const char* cellStart = "<td bgcolor=\"<i18n>colorTableCellBackground</i18n>\">";
inline constexpr const char* cellEnd = "</td>";

}  // namespace emberd
