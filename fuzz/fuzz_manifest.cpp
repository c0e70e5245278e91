// Arbitrary bytes as a notice manifest from the update server, through the
// same gate and selection the plug-in runs: size and depth check, UTF-8 and
// JSON parse, then message selection for a few audiences. Needs only
// juce_core; reads no file (the dismissed ids are given).
#include "plugin/news/MessageSelection.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace talwick::news;
    const auto* text = reinterpret_cast<const char*> (data);
    (void) maxBracketDepth (text, size);
    const auto manifest = parseManifestBody (text, size);
    if (! isJsonObject (manifest))
        return 0;

    static const Context contexts[] = { { "vst3", "mac", "14.4.1", "2.0.0" },
                                        { "lv2", "linux", "6.1.0", "1.10beta.3" },
                                        { "", "", "", "" } };
    const juce::StringArray dismissed { "old", "Sale", "" };
    for (const auto& context : contexts)
    {
        const auto m = pickMessage (manifest, context, "2025-03-07", dismissed);
        if (m.link.isNotEmpty() && ! linkAllowed (m.link))
            __builtin_trap(); // a link that survives selection must be allowed
        if (! m.isEmpty() && (m.id.trim() != m.id || m.headline.isEmpty()))
            __builtin_trap();
    }
    return 0;
}
