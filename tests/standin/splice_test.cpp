// The splice's parts, on made-up sound: the stream's history gives back
// what was written last, the phase match finds where a tone repeats, and
// the fades neither dip nor jump.
#include "platform/linux/winmm/splice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Every frame count below comes from this rate. For example, 240 frames is 5 ms and 1056 frames is
// 22 ms.
constexpr double kRate = 48000;

// A string's tone: a fundamental and four overtones, the same on both
// channels; frame i of it.
float Tone(double hz, std::size_t i)
{
    // Harmonic k has amplitude 1/k and starts k radians in. The peak stays below 0.2 × (1 + 1/2 +
    // 1/3 + 1/4 + 1/5) ≈ 0.457.
    double x = 0;
    for (int k = 1; k <= 5; ++k)
        x += std::sin(2 * M_PI * hz * k * double(i) / kRate + k) / k;
    return static_cast<float>(0.2 * x);
}

std::vector<float> Stereo(double hz, std::size_t from, std::size_t count)
{
    std::vector<float> frames;
    // Each frame holds the same sample twice, so count frames take 2 × count floats.
    for (std::size_t i = from; i < from + count; ++i)
        frames.insert(frames.end(), 2, Tone(hz, i));
    return frames;
}

double Rms(const std::vector<float>& x, std::size_t from, std::size_t count)
{
    double sum = 0;
    // Indices count floats, not frames: callers pass 2 × frames for stereo.
    for (std::size_t i = from; i < from + count; ++i)
        sum += double(x[i]) * x[i];
    return std::sqrt(sum / double(count));
}

TEST(StreamHistory, GivesBackTheNewestFramesAcrossTheRingsEnd)
{
    strellan::StreamHistory history(1000);
    // Nine appends of 300 frames put 2700 frames into a 1000-frame ring. It wraps several times,
    // and only frames 1700 to 2699 remain.
    for (std::size_t at = 0; at < 2500; at += 300)
        history.Append(Stereo(100, at, 300).data(), 300);
    EXPECT_EQ(history.known(), 1000u);
    std::vector<float> out(2 * 400);
    // Copy's first argument counts back from the newest frame: 700 back from 2700 is frame 2000.
    history.Copy(700, 400, out.data()); // frames 2000 to 2399 of 2700
    EXPECT_EQ(out, Stereo(100, 2000, 400));
    // Both channels are equal, so the newest frame's Mono value is the tone's frame 2699.
    EXPECT_FLOAT_EQ(history.Mono(1, 1)[0], Tone(100, 2699));

    // A join over the newest 250 frames that ends 100 short of them.
    history.Forget(250);
    // After forgetting frames 2450–2699, the 150 new frames follow frame 2449. That leaves 1000 −
    // 250 + 150 = 900 known frames.
    history.Append(Stereo(200, 0, 150).data(), 150);
    EXPECT_EQ(history.known(), 900u);
    // 160 back from the end spans the last 10 old frames (2440–2449) and then the first 10 new
    // ones.
    history.Copy(160, 20, out.data());
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 20), Stereo(100, 2440, 10));
    EXPECT_EQ(std::vector<float>(out.begin() + 20, out.begin() + 40), Stereo(200, 0, 10));
    EXPECT_FLOAT_EQ(history.Mono(1, 1)[0], Tone(200, 149));

    history.Clear();
    EXPECT_EQ(history.known(), 0u);
}

TEST(Align, AdvancesTheSynthesizerToAWholeNumberOfPeriods)
{
    const std::size_t window = 1056, maxSkip = 1056;
    for (double hz : {46.249, 82.407, 110.0, 329.628}) {
        const double period = kRate / hz;
        for (std::size_t replace : {12000u, 14321u, 23999u}) {
            SCOPED_TRACE(testing::Message() << hz << " Hz, replacing " << replace);
            std::vector<float> tail;
            for (std::size_t i = 0; i < replace + maxSkip + window; ++i)
                tail.push_back(Tone(hz, i));
            const std::size_t skip = strellan::Align(tail, replace, maxSkip, window);
            // At 110 Hz a period is about 436.36 frames. replace + skip must land within one frame
            // of a whole number of periods.
            const double periods = double(replace + skip) / period;
            EXPECT_NEAR(periods, std::round(periods), 1.0 / period)
                << "skip " << skip << " leaves the tone out of phase";
        }
    }
    // An all-zero tail matches everywhere, and Align then skips nothing.
    EXPECT_EQ(strellan::Align(std::vector<float>(20000, 0.0f), 12000, 1056, 1056), 0u)
        << "nothing sounds: nothing to match";
}

// A sine at 1 kHz, from phase degrees on: a whole period in each 1 ms
// window, so that its level there is steady.
std::vector<float> Sine(double degrees, std::size_t count)
{
    std::vector<float> frames;
    for (std::size_t i = 0; i < count; ++i)
        frames.insert(frames.end(), 2,
                      static_cast<float>(
                          0.3 * std::sin(2 * M_PI * (1000 * double(i) / kRate + degrees / 360))));
    return frames;
}

TEST(Crossfade, KeepsTheLoudnessWhateverThePhaseAndMeetsBothEnds)
{
    const std::size_t count = 240; // 5 ms
    for (double degrees : {0.0, 60.0, 90.0, 120.0}) {
        SCOPED_TRACE(testing::Message() << degrees << " degrees apart");
        std::vector<float> queued = Sine(0, count), fresh = Sine(degrees, count);
        const std::vector<float> freshBefore = fresh;
        strellan::Crossfade(queued.data(), fresh.data(), count);
        const double level = Rms(queued, 0, 2 * count);
        // Each window is 96 floats: 48 frames, exactly one 1 kHz period. Windows step by 12
        // frames, and each must stay within 1 dB of the unfaded level.
        for (std::size_t at = 0; at + 96 <= 2 * count; at += 24) // a period, every 0.25 ms
            EXPECT_NEAR(20 * std::log10(Rms(fresh, at, 96) / level), 0.0, 1.0)
                << "at frame " << at / 2;
        // The result starts on queued's first sample and ends on fresh's own last sample, so
        // neither join jumps.
        EXPECT_NEAR(fresh.front(), queued.front(), 0.01);
        EXPECT_NEAR(fresh.back(), freshBefore.back(), 0.01);
    }
    std::vector<float> silence(2 * count, 0.0f), note = Stereo(220, 0, count);
    const std::vector<float> noteBefore = note;
    strellan::Crossfade(silence.data(), note.data(), count);
    // Crossfade writes into its second buffer; with a silent first buffer, that buffer must come
    // out unchanged.
    EXPECT_EQ(note, noteBefore) << "into silence, a note starts as it is";
}

TEST(FadeOut, FallsSmoothlyToSilenceWithinItsLength)
{
    const std::size_t count = 2000, length = 432; // 9 ms
    std::vector<float> ones(2 * count, 1.0f);
    strellan::FadeOut(ones.data(), count, length);
    EXPECT_NEAR(ones[0], 1.0f, 0.001);
    for (std::size_t i = 1; i < count; ++i) {
        EXPECT_LE(ones[2 * i], ones[2 * i - 2]) << i;
        // No step between frames exceeds π/2 ÷ length, about 0.00364 for 432 frames.
        EXPECT_LE(ones[2 * i - 2] - ones[2 * i], M_PI / 2 / double(length) + 1e-6) << i;
        EXPECT_EQ(ones[2 * i], ones[2 * i + 1]);
    }
    // 432 × 8 / 9 = 384 frames (8 ms). There the level must be below 0.1, which is 20 dB down.
    EXPECT_LT(ones[2 * (length * 8 / 9)], 0.1f) << "20 dB down within 8 ms of 9";
    // Frame 432, one full fade length in, must be exactly zero.
    EXPECT_EQ(ones[2 * length], 0.0f);
}

} // namespace
