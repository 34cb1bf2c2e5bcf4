#pragma once

// Header lines, each ending CR LF, that every answer of the web server carries: no other site
// may frame the page, no file is taken for another type than it is sent as, and no address
// leaves in a Referer. No Strict-Transport-Security: the certificate is often self-signed.
inline constexpr char kSecurityHeaders[] = "Content-Security-Policy: frame-ancestors 'none'\r\n"
                                           "X-Frame-Options: DENY\r\n"
                                           "X-Content-Type-Options: nosniff\r\n"
                                           "Referrer-Policy: no-referrer\r\n";
