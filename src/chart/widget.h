#pragma once
// The interactive chart view for clients that render MCP Apps: one HTML
// document with its script and style inline, which draws a chart tool's
// structured result as SVG with a hover read-out. It loads nothing from the
// network, so the hosts' default content security policy is enough.
#include <string_view>

namespace fodrik::chart {

inline constexpr std::string_view kWidgetUri = "ui://fodrik/chart";
inline constexpr std::string_view kWidgetMimeType = "text/html;profile=mcp-app";

// The document, built into the binary from widget.html.
std::string_view WidgetHtml();

}  // namespace fodrik::chart
