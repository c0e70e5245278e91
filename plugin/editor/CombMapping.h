#pragma once

namespace talwick
{
// Where things sit in the comb view. The frequency axis spans 20 Hz to
// 20 kHz logarithmically; the gain axis spans +30 dB (top) to -30 dB
// (bottom). Drawing and hit-testing share these, so what the user sees is
// what the mouse finds.
struct CombMapping
{
    static constexpr double kLowHz = 20.0;
    static constexpr double kHighHz = 20000.0;
    static constexpr float kTopDb = 30.0f;
    static constexpr float kSpanDb = 60.0f;
    // Dots are drawn at least this far inside the top and bottom edges.
    static constexpr float kDotMargin = 6.0f;

    // 0 at 20 Hz (and below), 1 at 20 kHz (and above).
    static double axisFraction (double hz);
    static float xForFrequency (double hz, float width);
    // The frequency under x: 20 Hz left of the view, 20 kHz right of it.
    static double frequencyForX (float x, float width);
    // Unclamped: hit tests and the lasso use it.
    static float yForGain (double db, float height);
    // Where a dot is drawn: yForGain kept within [6, height - 6].
    static float dotYForGain (double db, float height);
};
} // namespace talwick
