/*
 * splice.cpp - the stream's history, the phase match and the fades.
 */
#include "platform/linux/winmm/splice.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace strellan {

namespace {

constexpr std::size_t kChannels = 2;

/* Below this a window holds nothing to match: -100 dBFS on average. */
constexpr double kSilentPower = 1e-10;

} // namespace

StreamHistory::StreamHistory(std::size_t capacityFrames)
    : ring_(capacityFrames * kChannels), capacity_(capacityFrames)
{
}

void StreamHistory::Put(std::size_t at, const float* frames, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i, at = (at + 1) % capacity_)
        std::copy_n(frames + i * kChannels, kChannels, &ring_[at * kChannels]);
}

void StreamHistory::Append(const float* frames, std::size_t count)
{
    Put(end_, frames, count);
    end_ = (end_ + count) % capacity_;
    known_ = std::min(known_ + count, capacity_);
}

void StreamHistory::Forget(std::size_t count)
{
    end_ = (end_ + capacity_ - count) % capacity_;
    known_ -= count;
}

void StreamHistory::Copy(std::size_t back, std::size_t count, float* out) const
{
    std::size_t at = (end_ + capacity_ - back) % capacity_;
    for (std::size_t i = 0; i < count; ++i, at = (at + 1) % capacity_)
        std::copy_n(&ring_[at * kChannels], kChannels, out + i * kChannels);
}

std::vector<float> StreamHistory::Mono(std::size_t back, std::size_t count) const
{
    std::vector<float> mono(count);
    std::size_t at = (end_ + capacity_ - back) % capacity_;
    for (std::size_t i = 0; i < count; ++i, at = (at + 1) % capacity_)
        mono[i] = (ring_[at * kChannels] + ring_[at * kChannels + 1]) / 2;
    return mono;
}

/* How alike two stretches of n samples are, every step-th sample looked
   at: their normalized correlation, 0 where either is silent. */
double Similarity(const float* a, const float* b, std::size_t n, std::size_t step)
{
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < n; i += step) {
        ab += double(a[i]) * b[i];
        aa += double(a[i]) * a[i];
        bb += double(b[i]) * b[i];
    }
    const double floor = kSilentPower * double(n / step);
    return aa < floor || bb < floor ? 0.0 : ab / std::sqrt(aa * bb);
}

std::size_t Align(const std::vector<float>& tail, std::size_t replace, std::size_t maxSkip,
                  std::size_t window)
{
    /* Every fourth lag over every fourth sample first, then the lags
       around the best one over every sample: a sixteenth of the work. */
    constexpr std::size_t kCoarse = 4;
    const float* last = tail.data() + tail.size() - window;
    auto at = [&](std::size_t skip) { return last - replace - skip; };
    std::size_t best = 0;
    double bestSimilarity = 0;
    for (std::size_t skip = 0; skip < maxSkip; skip += kCoarse) {
        const double similarity = Similarity(at(skip), last, window, kCoarse);
        if (similarity > bestSimilarity)
            std::tie(best, bestSimilarity) = std::make_tuple(skip, similarity);
    }
    const std::size_t from = best > kCoarse ? best - kCoarse : 0;
    const std::size_t to = std::min(best + kCoarse + 1, maxSkip);
    bestSimilarity = -1;
    for (std::size_t skip = from; skip < to; ++skip) {
        const double similarity = Similarity(at(skip), last, window, 1);
        if (similarity > bestSimilarity)
            std::tie(best, bestSimilarity) = std::make_tuple(skip, similarity);
    }
    return best;
}

/* The gains of a crossfade whose two sides correlate by r: at every point
   a² + b² + 2rab = 1, so that the sum keeps its power whether the two
   agree (r = 1: a + b = 1) or not (r = 0: a² + b² = 1), and when they
   partly oppose (down to r = -1/2, both at full gain midway; further
   apart the gains would have to grow without bound). a = e - o and
   b = e + o, o rising from -1/2 to 1/2 along a half sine. Into silence
   (after Stop) the fresh sound starts as it is. */
void Crossfade(const float* queued, float* fresh, std::size_t count)
{
    const std::size_t n = count * kChannels;
    if (std::all_of(queued, queued + n, [](float q) { return std::fabs(q) < 1e-5f; }))
        return;
    const double r = std::clamp(Similarity(queued, fresh, n, 1), -0.5, 1.0);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = (double(i) + 0.5) / double(count);
        const double o = 0.5 * std::sin(M_PI * (t - 0.5));
        const double e = std::sqrt((1 - 2 * o * o * (1 - r)) / (2 * (1 + r)));
        const double a = e - o, b = e + o;
        for (std::size_t c = 0; c < kChannels; ++c) {
            float& f = fresh[i * kChannels + c];
            f = static_cast<float>(a * queued[i * kChannels + c] + b * f);
        }
    }
}

void FadeOut(float* frames, std::size_t count, std::size_t length)
{
    for (std::size_t i = 0; i < count; ++i) {
        const double g =
            i < length ? 0.5 * (1 + std::cos(M_PI * (double(i) + 0.5) / double(length))) : 0.0;
        for (std::size_t c = 0; c < kChannels; ++c)
            frames[i * kChannels + c] = static_cast<float>(g * frames[i * kChannels + c]);
    }
}

} // namespace strellan
