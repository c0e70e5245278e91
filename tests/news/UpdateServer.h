#pragma once

#include <juce_core/juce_core.h>

namespace talwick::test
{
// The project's reference update server (tools/update-server), started once
// on 127.0.0.1 with TLS and a throwaway CA made for this run. Tests change
// its manifest file and its behaviour file between passes and read back the
// requests it logged and the reports it accepted.
class UpdateServer
{
public:
    // Shared by all tests of the run; started on first use.
    static UpdateServer& get();
    ~UpdateServer();

    bool isRunning() const { return port > 0; }
    juce::String baseUrl() const { return "https://127.0.0.1:" + juce::String (port); }
    juce::File caFile() const { return folder.getChildFile ("ca.pem"); }
    juce::File otherCaFile() const { return folder.getChildFile ("other-ca.pem"); }

    // Clears the request log, accepted reports and behaviour; sets the
    // manifest the server hands out.
    void reset (const juce::MemoryBlock& manifest);
    void reset (const juce::String& manifest);
    // {"status": 500} / {"delay": 5} / {"drop": true} / {"body": "array"}
    void behave (const juce::String& behaviourJson);

    // One JSON object per request: method, path, headers (lower-case names).
    juce::Array<juce::var> requests() const;
    juce::StringArray reports() const;

private:
    UpdateServer();

    juce::File folder;
    juce::ChildProcess process;
    int port = 0;
};
} // namespace talwick::test
