/*
 * Runs the helper update server script as a child process shared by the whole test run. The
 * constructor makes a random folder, runs make-certs there and writes an empty manifest. It then
 * starts serve on port 0 and waits for the port file. If any step fails, port stays 0 and
 * isRunning() reports false. reset and behave rewrite the files the server reads, and requests and
 * reports parse the JSON-lines logs it writes.
 */
#include "tests/news/UpdateServer.h"

#include <thread>

namespace talwick::test
{
namespace
{
juce::String script()
{
    return juce::String (TALWICK_SOURCE_DIR) + "/tools/update-server/update_server.py";
}

// True only if the process starts, ends within 60 seconds and exits with code 0; a timeout counts
// as failure.
bool runToEnd (const juce::StringArray& command)
{
    juce::ChildProcess p;
    return p.start (command) && p.waitForProcessToFinish (60000) && p.getExitCode() == 0;
}
} // namespace

UpdateServer& UpdateServer::get()
{
    // A function-local static, built on the first call to get and destroyed at program exit, which
    // kills the server.
    static UpdateServer server;
    return server;
}

UpdateServer::UpdateServer()
{
    folder = juce::File (TALWICK_TEST_TMP).getChildFile ("update-server-" + juce::String (juce::Random().nextInt64()));
    folder.createDirectory();
    if (! runToEnd ({ TALWICK_PYTHON3, script(), "make-certs", folder.getFullPathName() }))
        return;
    reset (juce::String ("{}"));
    const auto portFile = folder.getChildFile ("port");
    const auto p = [this] (const char* name) { return folder.getChildFile (name).getFullPathName(); };
    // Port 0 lets the system choose a free port, which the script writes to the port file; stream
    // flags 0 capture none of the child's output.
    if (! process.start ({ TALWICK_PYTHON3, script(), "serve", "--host", "127.0.0.1", "--port", "0", "--port-file",
                           portFile.getFullPathName(), "--cert", p ("server.pem"), "--key", p ("server.key"),
                           "--manifest", p ("messages.json"), "--reports", p ("reports.jsonl"), "--log",
                           p ("requests.jsonl"), "--behaviour", p ("behaviour.json") },
                         0))
        return;
    // Polls for up to 200 * 50 ms = 10 s. If the file never appears, the read below yields 0 and
    // the server counts as not running.
    for (int i = 0; i < 200 && ! portFile.existsAsFile(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    port = portFile.loadFileAsString().getIntValue();
}

UpdateServer::~UpdateServer()
{
    if (process.isRunning())
        process.kill();
    folder.deleteRecursively();
}

void UpdateServer::reset (const juce::MemoryBlock& manifest)
{
    folder.getChildFile ("messages.json").replaceWithData (manifest.getData(), manifest.getSize());
    // Deleting the logs means requests() and reports() afterwards show only traffic after this
    // reset.
    folder.getChildFile ("requests.jsonl").deleteFile();
    folder.getChildFile ("reports.jsonl").deleteFile();
    folder.getChildFile ("behaviour.json").deleteFile();
}

void UpdateServer::reset (const juce::String& manifest)
{
    const auto utf8 = manifest.toUTF8();
    // sizeInBytes counts the terminating zero; dropping it keeps a stray zero byte out of the
    // manifest.
    reset (juce::MemoryBlock (utf8.getAddress(), utf8.sizeInBytes() - 1));
}

void UpdateServer::behave (const juce::String& behaviourJson)
{
    folder.getChildFile ("behaviour.json").replaceWithText (behaviourJson);
}

juce::Array<juce::var> UpdateServer::requests() const
{
    juce::Array<juce::var> out;
    juce::StringArray lines;
    folder.getChildFile ("requests.jsonl").readLines (lines);
    // Each non-empty line is one JSON value; blank lines are skipped.
    for (const auto& line : lines)
        if (line.isNotEmpty())
            out.add (juce::JSON::parse (line));
    return out;
}

juce::StringArray UpdateServer::reports() const
{
    juce::StringArray lines;
    folder.getChildFile ("reports.jsonl").readLines (lines);
    lines.removeEmptyStrings();
    return lines;
}
} // namespace talwick::test
