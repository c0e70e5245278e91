#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace talwick::news
{
// One HTTPS exchange on libcurl, built for a background thread that must be
// stoppable at any moment: cancel() from another thread wakes the transfer
// at once, wherever it blocks (name lookup, connect, TLS handshake, waiting
// for the answer, reading the body).
//
// libcurl rather than juce::WebInputStream because the update server's
// certificate may come from a private CA in staging and tests, and JUCE's
// URL gives no way to add a trusted CA file. Verification of the peer and
// of the host name is always on, only https is spoken and redirects are
// not followed.
class HttpsRequest
{
public:
    struct Result
    {
        bool connected = false; // the response headers arrived
        int status = 0;
        juce::StringPairArray headers; // names compared ignoring case
        juce::MemoryBlock body;        // at most maxBodyBytes
        juce::String error;            // empty when the exchange completed
    };

    // headers: "Name: value" lines separated by CR LF. postData: the body of
    // a POST; a GET when empty. connectTimeoutMs bounds the time from the
    // start until the response headers are in.
    HttpsRequest (const juce::String& url, const juce::String& headers, const juce::MemoryBlock& postData,
                  bool isPost, int connectTimeoutMs, size_t maxBodyBytes);
    ~HttpsRequest();

    // Runs the exchange on the calling thread and returns when it is done,
    // failed, timed out or was cancelled.
    Result perform();
    // Safe from any thread while the object lives.
    void cancel();
    bool isCancelled() const { return cancelled.load(); }

private:
    static size_t onBody (char* data, size_t size, size_t count, void* self);
    static size_t onHeader (char* data, size_t size, size_t count, void* self);

    void* easy = nullptr;
    void* multi = nullptr;
    void* headerList = nullptr;
    juce::String url;
    juce::MemoryBlock postData;
    bool isPost = false;
    int connectTimeoutMs = 3000;
    size_t maxBodyBytes = 0;
    std::atomic<bool> cancelled { false };
    std::atomic<bool> headersDone { false };
    Result result;

    JUCE_DECLARE_NON_COPYABLE (HttpsRequest)
};
} // namespace talwick::news
