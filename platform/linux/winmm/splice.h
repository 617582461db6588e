/*
 * splice.h - a fresh render joined into what the stream has queued.
 *
 * The sound server holds half a second of the stream, so that a busy
 * machine may hold the stream's thread up without a gap; a click must be
 * heard at once all the same. Both servers let a client overwrite what
 * they hold and have not played yet. FluidSynth cannot be rewound, but what
 * it rendered is kept (StreamHistory), so a click's sound is joined into
 * the queue where the server can still take it: the synthesizer, which is
 * as far ahead as the queue is long, goes on from where it is with the new
 * note, and its old voices are joined to the queued ones in phase (Align)
 * with a crossfade that keeps their loudness (Crossfade). Stop fades the
 * queued sound out (FadeOut): a short fade, never a cut.
 */
#ifndef STRELLAN_PLATFORM_LINUX_WINMM_SPLICE_H
#define STRELLAN_PLATFORM_LINUX_WINMM_SPLICE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace strellan {

/* The last frames written to the stream (interleaved stereo), as many as
   the server may still hold, counted back from the newest. */
class StreamHistory {
public:
    explicit StreamHistory(std::size_t capacityFrames);

    /* Frames written after the newest. */
    void Append(const float* frames, std::size_t count);
    /* The newest count frames (no more than known()) are written over:
       a join goes in their place, and the frames after it follow. */
    void Forget(std::size_t count);
    /* The server dropped everything: nothing is known to be queued. */
    void Clear() { known_ = 0; }

    /* How many of the newest frames are known. */
    std::size_t known() const { return known_; }
    /* count frames from back frames before the end, into out. */
    void Copy(std::size_t back, std::size_t count, float* out) const;
    /* The same, left and right mixed. */
    std::vector<float> Mono(std::size_t back, std::size_t count) const;

private:
    void Put(std::size_t at, const float* frames, std::size_t count);

    std::vector<float> ring_;
    std::size_t capacity_;
    std::size_t end_ = 0; /* where the next frame goes, in frames */
    std::size_t known_ = 0;
};

/* How far to advance the synthesizer, which is replace frames ahead of the
   splice, before its fresh render is joined there, so that its old voices
   go on in phase with the queued ones: the lag, below maxSkip, at which the
   last window frames of tail best match the window ending replace + lag
   frames earlier; 0 when nothing sounds. tail holds the newest replace +
   maxSkip + window frames (mono), oldest first. */
std::size_t Align(const std::vector<float>& tail, std::size_t replace, std::size_t maxSkip,
                  std::size_t window);

/* Joins fresh to queued over their first count frames (interleaved
   stereo), in place in fresh: queued fades out as fresh fades in, their
   sum's power kept for how well the two correlate there. */
void Crossfade(const float* queued, float* fresh, std::size_t count);

/* Fades frames (interleaved stereo) to silence over their first length
   frames, in place, and silences the rest. */
void FadeOut(float* frames, std::size_t count, std::size_t length);

} // namespace strellan

#endif
