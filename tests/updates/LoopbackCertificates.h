#pragma once

// Certificates for 127.0.0.1, valid 2000 to 2100, self-signed, each with its private key (PEM).
// The tests trust the first and not the second.

namespace LoopbackCertificates {

inline constexpr const char* kTrustedCertificate =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBVTCB/KADAgECAgEBMAoGCCqGSM49BAMCMBQxEjAQBgNVBAMMCTEyNy4wLjAu\n"
    "MTAgFw0wMDAxMDEwMDAwMDBaGA8yMTAwMDEwMTAwMDAwMFowFDESMBAGA1UEAwwJ\n"
    "MTI3LjAuMC4xMFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEsJzGiQFBrimMXm2W\n"
    "dxF6huI01XYRdD3ycjR3TmXnuHIHLL02Eu56yR6/AotJ92m2OazQj2/5aUqFtEA7\n"
    "VpUjz6M9MDswDwYDVR0RBAgwBocEfwAAATAJBgNVHRMEAjAAMB0GA1UdDgQWBBSO\n"
    "E4neZqx+hvDd95XcYzcSz3nXeDAKBggqhkjOPQQDAgNIADBFAiEAoUgWOpozMrgF\n"
    "U/CNTpVQRTakMhmVDVYvgVicAyoSfZ0CIFaqRVNFWpGC9kxyb86OvpCgRKQWKy1+\n"
    "orzV43vsLrDF\n"
    "-----END CERTIFICATE-----\n";
inline constexpr const char* kTrustedKey =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQglYJmQuyncbxRqVAV\n"
    "eG850W3OXAP7yd+2rG1wxBt1dvahRANCAASwnMaJAUGuKYxebZZ3EXqG4jTVdhF0\n"
    "PfJyNHdOZee4cgcsvTYS7nrJHr8Ci0n3abY5rNCPb/lpSoW0QDtWlSPP\n"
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
