// Automation moves must not click: a steady sine through the comb keeps a
// smooth output while a control jumps from one value to another within one
// host block. "Smooth" is measured by the largest second difference of the
// output, which a click (a step in the signal or in its slope) drives far
// above what the sine itself does.
#include "plugin/comb/CombEngine.h"
#include "tests/support/CombHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <vector>

namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr double kSr = 48000.0;
constexpr int kBlock = 256;

// The comb with the parameter defaults (C major, 60 Hz to 16 kHz: 57 bands),
// driven block by block the way the processor drives it, limiter left out so
// that only the comb shapes the output.
struct Rig : talwick::test::CombHost
{
    long t = 0;

    Rig() : CombHost (kSr, kBlock) { limiter = 0; }

    // Appends `seconds` of the comb's output for a 220 Hz sine (A3, a note
    // of the key) of peak 0.5 on both channels.
    void run (double seconds, std::vector<float>& out)
    {
        const long n = static_cast<long> (seconds * kSr);
        float l[kBlock], r[kBlock];
        for (long o = 0; o < n; o += kBlock)
        {
            for (int i = 0; i < kBlock; ++i, ++t)
                l[i] = r[i] = static_cast<float> (0.5 * std::sin (2.0 * kPi * 220.0 * static_cast<double> (t) / kSr));
            float* ch[2] = { l, r };
            engine.endMidi();
            engine.processComb (ch, 2, kBlock);
            engine.publishDots();
            out.insert (out.end(), l, l + kBlock);
        }
    }
};

double largestSecondDifference (const std::vector<float>& x, size_t from, size_t to)
{
    double m = 0.0;
    for (size_t i = std::max<size_t> (from, 2); i < to; ++i)
        m = std::max (m, std::fabs (double (x[i]) - 2.0 * x[i - 1] + x[i - 2]));
    return m;
}

struct Move
{
    const char* name;
    std::atomic<float> Rig::*param;
    float from, to;
    float gain; // the gain the move happens at (unless gain is what moves)
};

void PrintTo (const Move& m, std::ostream* os) { *os << m.name; }

class AutomationMove : public testing::TestWithParam<Move> {};
} // namespace

TEST_P (AutomationMove, LargestSecondDifferenceStaysNearSteadyState)
{
    const Move m = GetParam();
    Rig rig;
    rig.gain = m.gain;
    rig.*m.param = m.from;

    // Settled before the move (past the first placement's fade, the gain
    // glide and the 1.5 s average of the detectors).
    std::vector<float> y;
    rig.run (4.0, y);
    const size_t moveAt = y.size();
    ASSERT_EQ (rig.dotCount.load(), 57);
    const double before = largestSecondDifference (y, moveAt - 12000, moveAt);

    rig.*m.param = m.to;
    rig.run (1.5, y);
    const size_t moveEnd = y.size();
    rig.run (6.0, y); // narrow bands ring long; let them settle
    const double after = largestSecondDifference (y, y.size() - 12000, y.size());
    const double during = largestSecondDifference (y, moveAt, moveEnd);

    const double steady = std::max (before, after);
    RecordProperty ("before", std::to_string (before));
    RecordProperty ("during", std::to_string (during));
    RecordProperty ("after", std::to_string (after));
    EXPECT_LE (during, 3.0 * steady) << m.name << ": before " << before << ", during " << during << ", after " << after;
}

INSTANTIATE_TEST_SUITE_P (
    Comb, AutomationMove,
    testing::Values (Move { "GainUp24To0", &Rig::gain, 24, 0, 0 }, Move { "Gain0ToUp24", &Rig::gain, 0, 24, 0 },
                     Move { "GainDown24To0", &Rig::gain, -24, 0, 0 }, Move { "Gain0ToDown24", &Rig::gain, 0, -24, 0 },
                     Move { "Gain24To22", &Rig::gain, 24, 22, 0 }, Move { "Q3To200", &Rig::q, 3, 200, 12 },
                     Move { "Q200To3", &Rig::q, 200, 3, 12 }, Move { "TiltMinus100To100", &Rig::tilt, -100, 100, 12 },
                     Move { "Tilt100ToMinus100", &Rig::tilt, 100, -100, 12 },
                     Move { "Shift0To12", &Rig::shift, 0, 12, 12 }, Move { "Shift12To0", &Rig::shift, 12, 0, 12 },
                     Move { "Shift0ToMinus12", &Rig::shift, 0, -12, 12 }, Move { "ShiftMinus12To0", &Rig::shift, -12, 0, 12 },
                     Move { "Dynamics0To100", &Rig::dynamics, 0, 100, 24 },
                     Move { "Dynamics100To0", &Rig::dynamics, 100, 0, 24 }, Move { "InverseOn", &Rig::inverse, 0, 1, 24 },
                     Move { "InverseOff", &Rig::inverse, 1, 0, 24 }),
    [] (const testing::TestParamInfo<Move>& info) { return std::string (info.param.name); });

TEST (CombSmoothness, BandsGlidingBackToZeroLeaveTheCascadeAndPassBitExact)
{
    // After a boost is taken back to 0 dB, every band glides to an exact
    // wire and drops out of the cascade: the output is the input again, to
    // the bit, with nothing left computing.
    Rig rig;
    rig.gain = 18.0f;
    std::vector<float> y;
    rig.run (1.0, y);
    ASSERT_EQ (rig.engine.activeBank().activeBandCount(), 57);
    rig.gain = 0.0f;
    rig.run (1.0, y);
    EXPECT_EQ (rig.engine.activeBank().activeBandCount(), 0);

    const size_t from = y.size();
    rig.run (0.1, y);
    for (size_t i = from; i < y.size(); ++i)
    {
        const float x = static_cast<float> (0.5 * std::sin (2.0 * kPi * 220.0 * static_cast<double> (i) / kSr));
        ASSERT_EQ (y[i], x) << i;
    }
}
