#pragma once

#include <QColor>

// The Material colour palette: the shades the interface uses, each named
// once. Theme roles (surfaces, text on them) are in AppTheme and ChatColors.
namespace MaterialColors {

inline const QColor red50 { 0xFFEBEE };
inline const QColor red100 { 0xFFCDD2 };
inline const QColor red200 { 0xEF9A9A };
inline const QColor red400 { 0xEF5350 };
inline const QColor red600 { 0xE53935 };
inline const QColor red700 { 0xD32F2F };
inline const QColor red800 { 0xC62828 };
inline const QColor red900 { 0xB71C1C };
inline const QColor purple100 { 0xE1BEE7 };
inline const QColor purple300 { 0xBA68C8 };
inline const QColor purple700 { 0x7B1FA2 };
inline const QColor purple800 { 0x6A1B9A };
inline const QColor purple900 { 0x4A148C };
inline const QColor deepPurple500 { 0x673AB7 };
inline const QColor blue300 { 0x64B5F6 };
inline const QColor blue500 { 0x2196F3 };
inline const QColor blue600 { 0x1E88E5 };
inline const QColor blue700 { 0x1976D2 };
inline const QColor blue800 { 0x1565C0 };
inline const QColor cyan100 { 0xB2EBF2 };
inline const QColor cyan300 { 0x4DD0E1 };
inline const QColor cyan700 { 0x0097A7 };
inline const QColor cyan800 { 0x00838F };
inline const QColor cyan900 { 0x006064 };
inline const QColor teal300 { 0x4DB6AC };
inline const QColor teal500 { 0x009688 };
inline const QColor teal600 { 0x00897B };
inline const QColor teal700 { 0x00796B };
inline const QColor teal800 { 0x00695C };
inline const QColor green50 { 0xE8F5E9 };
inline const QColor green300 { 0x81C784 };
inline const QColor green400 { 0x66BB6A };
inline const QColor green500 { 0x4CAF50 };
inline const QColor green600 { 0x43A047 };
inline const QColor green700 { 0x388E3C };
inline const QColor green800 { 0x2E7D32 };
inline const QColor green900 { 0x1B5E20 };
inline const QColor amber500 { 0xFFC107 };
inline const QColor amber600 { 0xFFB300 };
inline const QColor amber700 { 0xFFA000 };
inline const QColor amber800 { 0xFF8F00 };
inline const QColor orange50 { 0xFFF3E0 };
inline const QColor orange100 { 0xFFE0B2 };
inline const QColor orange200 { 0xFFCC80 };
inline const QColor orange300 { 0xFFB74D };
inline const QColor orange500 { 0xFF9800 };
inline const QColor orange600 { 0xFB8C00 };
inline const QColor orange700 { 0xF57C00 };
inline const QColor orange800 { 0xEF6C00 };
inline const QColor orange900 { 0xE65100 };
inline const QColor deepOrange500 { 0xFF5722 };
inline const QColor deepOrange900 { 0xBF360C };
inline const QColor brown900 { 0x3E2723 };
inline const QColor grey50 { 0xFAFAFA };
inline const QColor grey100 { 0xF5F5F5 };
inline const QColor grey300 { 0xE0E0E0 };
inline const QColor grey400 { 0xBDBDBD };
inline const QColor grey500 { 0x9E9E9E };
inline const QColor grey600 { 0x757575 };
// The surface of a plain snack bar.
inline const QColor snackBarGrey { 0x323232 };
inline const QColor blueGrey200 { 0xB0BEC5 };
inline const QColor blueGrey500 { 0x607D8B };
inline const QColor blueGrey700 { 0x455A64 };

} // namespace MaterialColors
