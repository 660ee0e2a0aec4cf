#pragma once
// How requests to the service's account and gateway hosts present
// themselves: as the service's own iPhone app.
#include <string_view>

namespace fodrik::app_identity {

inline constexpr std::string_view kVersion = "17.6.300.5220";
inline constexpr std::string_view kUserAgent = "Fodrik!/17.6.300.5220 (iOS 26.1; iPhone17,2)";
inline constexpr std::string_view kDeviceType = "iPhone";
// The app always sends -8, whatever the local zone.
inline constexpr std::string_view kHoursFromGMT = "-8";
inline constexpr std::string_view kAccept = "*/*";
inline constexpr std::string_view kAcceptLanguage = "en-US,en;q=0.9";
// Advertised like the app does; answers are decoded only where a caller says so.
inline constexpr std::string_view kAcceptEncoding = "gzip, deflate, br";
inline constexpr std::string_view kCacheControl = "no-cache";

}  // namespace fodrik::app_identity
