#pragma once

#include "plugin/news/MessageSelection.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace talwick
{
class TalwickProcessor;
}

namespace talwick::news
{
class NewsService;

// What one anonymous diagnostics report says about the setup. Nothing in it
// can tie two reports together: no id, no counter, no time.
struct Report
{
    juce::String kind = "session";
    juce::String format;    // "vst3", "lv2", "standalone"; empty when unknown
    juce::String os;        // osName()
    juce::String osVersion; // osVersionNumber()
    juce::String version;   // the plug-in's version
    juce::String host;      // the host's description, raw
    int sampleRate = 0;
    int blockSize = 0;
    int bands = 0;
};

// The plug-in's version as sent to the update server.
juce::String pluginVersion();
// The wrapper's name in lower case; empty for an unknown wrapper.
juce::String formatName (juce::AudioProcessor::WrapperType type);

// What the editor matches notices against: this instance's wrapper, the
// system and the plug-in's version.
Context selectionContext (juce::AudioProcessor::WrapperType type);

// The facts of a processor: its wrapper, the host, the sample rate (48000
// before the first prepare), block size and number of placed filters.
Report gatherReport (const TalwickProcessor& processor);

// True when a text looks like it could carry a name, a path or a file name.
bool looksPersonal (const juce::String& text);

// The single-line report body, keys in fixed order, optional keys left out.
juce::String reportBody (const Report& report);

// The body an editor would queue, or empty with the reason in `whyNot`:
// diagnostics off, no version, or a personal-looking host text.
juce::String screenedReportBody (const Report& report, juce::String* whyNot = nullptr);

// Done once per host process, by the first editor: gathers, screens and
// queues the report on the service. Later calls do nothing, even when the
// first one queued nothing (diagnostics switched on later wait for the next
// process). True when a report was queued.
bool queueReportOnce (const TalwickProcessor& processor, NewsService& service);

namespace detail
{
// Lets tests play several "host processes" in one run.
void resetReportQueuedForTests();
}
} // namespace talwick::news
