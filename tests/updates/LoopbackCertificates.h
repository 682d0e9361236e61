#pragma once

// Certificates for 127.0.0.1, valid 2000 to 2100, self-signed, each with its private key (PEM).
// The tests trust the first and not the second. The first also names updates.parvelle.test, a
// host that only the tests' proxy can reach.

namespace LoopbackCertificates {

inline constexpr const char* kTrustedCertificate =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBTTCB9KADAgECAgEDMAoGCCqGSM49BAMCMBQxEjAQBgNVBAMMCTEyNy4wLjAu\n"
    "MTAgFw0wMDAxMDEwMDAwMDBaGA8yMTAwMDEwMTAwMDAwMFowFDESMBAGA1UEAwwJ\n"
    "MTI3LjAuMC4xMFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE3a5qJS2eV2zfOMqM\n"
    "uWQUyvfdit9svukD/MPBnOuaye6kYICtxy4ihIYe+OMdP+pwo3lYWss6YNXYqdjC\n"
    "m7C2Y6M1MDMwJgYDVR0RBB8wHYcEfwAAAYIVdXBkYXRlcy5wYXJ2ZWxsZS50ZXN0\n"
    "MAkGA1UdEwQCMAAwCgYIKoZIzj0EAwIDSAAwRQIgGJcF5W8FpPoZ3DWcz3a6hpqD\n"
    "zly9o7gPH1McSMW3gMYCIQDUQi81mxdGJQKcS3gGiQw/fH6w78JFiXKAkU6RnLbO\n"
    "rA==\n"
    "-----END CERTIFICATE-----\n";
inline constexpr const char* kTrustedKey =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgw7OdZzf2BJpM9INX\n"
    "T/HCbXySysmuOmsubRtzF/M9GwOhRANCAATdrmolLZ5XbN84yoy5ZBTK992K32y+\n"
    "6QP8w8Gc65rJ7qRggK3HLiKEhh744x0/6nCjeVhayzpg1dip2MKbsLZj\n"
    "-----END PRIVATE KEY-----\n";

inline constexpr const char* kUntrustedCertificate =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBVjCB/KADAgECAgECMAoGCCqGSM49BAMCMBQxEjAQBgNVBAMMCTEyNy4wLjAu\n"
    "MTAgFw0wMDAxMDEwMDAwMDBaGA8yMTAwMDEwMTAwMDAwMFowFDESMBAGA1UEAwwJ\n"
    "MTI3LjAuMC4xMFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEV6zsZ1c1wP9wvg5J\n"
    "QvJCwMxRkEQt/eOJIIDZ/16OHYZOibBaKCulMMYGGNoXgX7MEC73MONxHjqNZ5G3\n"
    "nlto/6M9MDswDwYDVR0RBAgwBocEfwAAATAJBgNVHRMEAjAAMB0GA1UdDgQWBBTT\n"
    "k7jQSHE03sNbMBc9qaCMjCI2AzAKBggqhkjOPQQDAgNJADBGAiEA/Y0EYbw5IuTB\n"
    "SWEfdhIAYxr5gNWSC5EwbkrEP0iHbLsCIQCNkmLWzv4ESlEBmZbXR3PAOHVMzu4Q\n"
    "3rH5uOWrLAJb9g==\n"
    "-----END CERTIFICATE-----\n";
inline constexpr const char* kUntrustedKey =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg4dJixGYdHjxYWINf\n"
    "WSVKpw2tyOYSwVVFQnZesFSfLoWhRANCAARXrOxnVzXA/3C+DklC8kLAzFGQRC39\n"
    "44kggNn/Xo4dhk6JsFooK6UwxgYY2heBfswQLvcw43EeOo1nkbeeW2j/\n"
    "-----END PRIVATE KEY-----\n";

} // namespace LoopbackCertificates
