#pragma once

// The form that every address the update checker fetches must have. Plain C++ without the framework, so that the
// build's configure step holds the update address it is given to this same rule (tools/address-rule/).

#include <initializer_list>
#include <optional>
#include <string_view>

namespace quillfern::update
{
// The address begins with "https://" in exactly this spelling and holds no carriage return, line feed, tab or
// space anywhere. Its authority (the text after "://" up to the first "/", "?" or "#") is not empty and holds no
// "@", backslash, space or "%". A port, the digits after the authority's last ":", must be exactly 443 when one is
// written. Gives the host (the authority without the port, as written: callers compare it in lower case) when the
// address has this form and the host is not empty; nothing otherwise. Path, query and fragment are not examined.
inline std::optional<std::string_view> httpsAddressHost(std::string_view address) noexcept
{
    constexpr std::string_view scheme = "https://";

    if (address.substr(0, scheme.size()) != scheme || address.find_first_of("\r\n\t ") != std::string_view::npos)
        return std::nullopt;

    auto authority = address.substr(scheme.size());
    for (const char end : { '/', '?', '#' })
        authority = authority.substr(0, authority.find(end));

    if (authority.empty() || authority.find_first_of("@\\ %") != std::string_view::npos)
        return std::nullopt;

    auto host = authority;
    if (const auto colon = host.rfind(':'); colon != std::string_view::npos)
    {
        // An empty port, one with other characters than digits and any other port than 443 (also 0443) are refused.
        if (host.substr(colon + 1) != "443")
            return std::nullopt;
        host = host.substr(0, colon);
    }

    if (host.empty())
        return std::nullopt;

    return host;
}
} // namespace quillfern::update
