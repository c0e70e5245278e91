#include "plugin/news/HttpsRequest.h"

#include "plugin/news/Endpoints.h"

#include <curl/curl.h>

#include <mutex>

namespace talwick::news
{
namespace
{
// No single transfer may hold the worker longer than this, whatever the
// server does after its headers (a trickle of bytes, a stall).
constexpr int kTransferLimitMs = 30000;
constexpr int kPollMs = 200;

CURL* asEasy (void* p) { return static_cast<CURL*> (p); }
CURLM* asMulti (void* p) { return static_cast<CURLM*> (p); }

void initialiseCurlOnce()
{
    static std::once_flag once;
    std::call_once (once, [] { curl_global_init (CURL_GLOBAL_DEFAULT); });
}

// The system's CA folder, so that an extra CA file adds to the system's
// trust instead of replacing it.
juce::String systemCaPath (CURL* easy)
{
    char* path = nullptr;
    if (curl_easy_getinfo (easy, CURLINFO_CAPATH, &path) == CURLE_OK && path != nullptr && *path != '\0')
        return path;
    return "/etc/ssl/certs";
}
} // namespace

HttpsRequest::HttpsRequest (const juce::String& u, const juce::String& headers, const juce::MemoryBlock& data,
                            bool post, int timeoutMs, size_t maxBody)
    : url (u), postData (data), isPost (post), connectTimeoutMs (timeoutMs), maxBodyBytes (maxBody)
{
    initialiseCurlOnce();
    easy = curl_easy_init();
    multi = curl_multi_init();
    if (easy == nullptr || multi == nullptr)
        return;

    auto* e = asEasy (easy);
    curl_easy_setopt (e, CURLOPT_URL, url.toRawUTF8());
    curl_easy_setopt (e, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt (e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt (e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt (e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt (e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt (e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long> (connectTimeoutMs));
    curl_easy_setopt (e, CURLOPT_TIMEOUT_MS, static_cast<long> (kTransferLimitMs));
    curl_easy_setopt (e, CURLOPT_USERAGENT, "TALWICK");
    // A proxy from the environment is honoured, but never for this machine.
    curl_easy_setopt (e, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
    if (const auto ca = extraCaFile(); ca.isNotEmpty())
    {
        const auto caPath = systemCaPath (e);
        curl_easy_setopt (e, CURLOPT_CAINFO, ca.toRawUTF8());
        curl_easy_setopt (e, CURLOPT_CAPATH, caPath.toRawUTF8());
    }

    curl_slist* list = nullptr;
    for (const auto& line : juce::StringArray::fromLines (headers))
        if (line.trim().isNotEmpty())
            list = curl_slist_append (list, line.trim().toRawUTF8());
    // A small POST needs no "100 Continue" round trip.
    list = curl_slist_append (list, "Expect:");
    headerList = list;
    curl_easy_setopt (e, CURLOPT_HTTPHEADER, list);

    if (isPost)
    {
        curl_easy_setopt (e, CURLOPT_POST, 1L);
        curl_easy_setopt (e, CURLOPT_POSTFIELDS, postData.getData());
        curl_easy_setopt (e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t> (postData.getSize()));
    }
    curl_easy_setopt (e, CURLOPT_WRITEFUNCTION, &HttpsRequest::onBody);
    curl_easy_setopt (e, CURLOPT_WRITEDATA, this);
    curl_easy_setopt (e, CURLOPT_HEADERFUNCTION, &HttpsRequest::onHeader);
    curl_easy_setopt (e, CURLOPT_HEADERDATA, this);
}

HttpsRequest::~HttpsRequest()
{
    if (multi != nullptr && easy != nullptr)
        curl_multi_remove_handle (asMulti (multi), asEasy (easy));
    if (easy != nullptr)
        curl_easy_cleanup (asEasy (easy));
    if (multi != nullptr)
        curl_multi_cleanup (asMulti (multi));
    curl_slist_free_all (static_cast<curl_slist*> (headerList));
}

void HttpsRequest::cancel()
{
    cancelled = true;
    if (multi != nullptr)
        curl_multi_wakeup (asMulti (multi));
}

size_t HttpsRequest::onBody (char* data, size_t size, size_t count, void* self)
{
    auto& r = *static_cast<HttpsRequest*> (self);
    const size_t n = size * count;
    const size_t room = r.maxBodyBytes - std::min (r.maxBodyBytes, r.result.body.getSize());
    r.result.body.append (data, std::min (n, room));
    // Returning less than offered stops the transfer: nothing past the cap
    // is ever read.
    return n <= room ? n : 0;
}

size_t HttpsRequest::onHeader (char* data, size_t size, size_t count, void* self)
{
    auto& r = *static_cast<HttpsRequest*> (self);
    const size_t n = size * count;
    const auto line = juce::String::fromUTF8 (data, static_cast<int> (n)).trim();
    if (line.startsWithIgnoreCase ("HTTP/"))
        r.result.headers.clear(); // a new response (after an interim 1xx)
    else if (line.isEmpty())
    {
        long status = 0;
        curl_easy_getinfo (asEasy (r.easy), CURLINFO_RESPONSE_CODE, &status);
        if (status >= 200 || status == 0)
            r.headersDone = true;
    }
    else if (line.containsChar (':'))
        r.result.headers.set (line.upToFirstOccurrenceOf (":", false, false).trim(),
                              line.fromFirstOccurrenceOf (":", false, false).trim());
    return n;
}

HttpsRequest::Result HttpsRequest::perform()
{
    if (easy == nullptr || multi == nullptr)
    {
        result.error = "no HTTP client";
        return result;
    }
    auto* m = asMulti (multi);
    curl_multi_add_handle (m, asEasy (easy));
    const auto start = juce::Time::getMillisecondCounter();
    CURLcode done = CURLE_OK;
    bool finished = false;
    while (! finished)
    {
        if (cancelled)
        {
            result.error = "cancelled";
            break;
        }
        int running = 0;
        if (curl_multi_perform (m, &running) != CURLM_OK)
        {
            result.error = "transfer failed";
            break;
        }
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read (m, &queued))
            if (msg->msg == CURLMSG_DONE)
            {
                done = msg->data.result;
                finished = true;
            }
        if (finished || running == 0)
        {
            finished = true;
            break;
        }
        // The connection timeout covers everything up to the response
        // headers: a server that accepts and then says nothing is a failure
        // like one that never accepts.
        if (! headersDone && juce::Time::getMillisecondCounter() - start > static_cast<juce::uint32> (connectTimeoutMs))
        {
            result.error = "timed out";
            break;
        }
        curl_multi_poll (m, nullptr, 0, kPollMs, nullptr);
    }

    result.connected = headersDone;
    long status = 0;
    curl_easy_getinfo (asEasy (easy), CURLINFO_RESPONSE_CODE, &status);
    result.status = static_cast<int> (status);
    if (finished && done != CURLE_OK)
    {
        // Stopping at the body cap is the cap working, not a failed exchange.
        const bool capped = done == CURLE_WRITE_ERROR && result.body.getSize() >= maxBodyBytes;
        if (! capped)
            result.error = curl_easy_strerror (done);
    }
    if (result.error.isNotEmpty() && ! result.connected)
        result.body.reset();
    return result;
}
} // namespace talwick::news
