/*
 * audio_out.cpp - the synthesizer's way to the speakers.
 *
 * The PulseAudio stream renders in its own thread (pa_threaded_mainloop),
 * asking the synthesizer for what the server wants; StreamPauser corks it
 * while nothing sounds. How much the server holds is chosen for a steady
 * sound on a busy machine, on PulseAudio and on PipeWire alike (see
 * kRefillUs); how soon a click is heard is not: what a click changes is
 * joined into the queue where the server can still take it (see splice.h
 * and Splice()), which depends on the sink under the stream (Sink), and
 * the first note after a pause is written before the stream plays again.
 *
 * The first connection is waited for, up to a deadline: a server that does
 * not answer must not hold the window up. Once connected, losing the server
 * (a restart, a crash, a suspend) is noticed by the context's or stream's
 * failure and costs nothing until the next MIDI message, which starts a new
 * connection without waiting for it; the note sounds once the new stream is
 * up. Nothing polls in between.
 *
 * Two threads call FluidSynth: the program's thread plays the MIDI
 * messages (fluid_synth_noteon and the rest, from midiOutShortMsg) and
 * renders the first part of what a click changes, while the stream's
 * thread renders the rest and the refills (fluid_synth_write_float).
 * Everything of PulseOut's own, the synthesizer's rendering included, is
 * touched only with the loop's lock held: in libpulse's callbacks, which
 * run with it, or under pa_threaded_mainloop_lock on the program's thread.
 */
#include "platform/linux/winmm/audio_out.h"

#include "platform/linux/winmm/splice.h"
#include "platform/linux/winmm/stream_pause.h"

#include <alsa/asoundlib.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace strellan {

namespace {

/* The stream's buffering. Both servers split a stream's target length the
   same way (PA_STREAM_ADJUST_LATENCY): (tlength - 2 * minreq) / 2 is the
   sink's share, what it mixes ahead (PipeWire's graph cycle, its
   quantum), and the rest waits in the server for the sink to take.

   The sink's share: PipeWire runs its graph at the largest power-of-two
   quantum within the shortest share asked for, here 1024 frames at
   48 kHz, its own default. A shorter share pulls the whole desktop's
   graph into shorter cycles, and on a small or virtual machine PipeWire
   then drops samples of any client.
   The refill: the server asks for more once 225 ms are free, so when it
   asks, 275 ms are in hand, the sink's share with them: the stream's
   thread may be held up for 250 ms, busy or descheduled, before the sink
   has nothing to play. A thread of normal priority on a small machine
   whose cores other programs keep busy is held up for about 100 ms now
   and then; 250 ms leaves it room to be held up longer and to render the
   refill, on a desktop with a build running. The depth costs no delay: a
   click is heard through the splice, and a note after a pause starts on
   an empty queue. */
constexpr pa_usec_t kSinkShareUs = 25'000;
constexpr pa_usec_t kRefillUs = 225'000;
constexpr pa_usec_t kTargetLengthUs = 2 * (kSinkShareUs + kRefillUs);
/* What a resumed stream drops (see StreamPauser) is silence only. */
static_assert(kTargetLengthUs < StreamPauser::kSilenceBeforePauseSeconds * PA_USEC_PER_SEC);

/* Rendered and written at a time: after a pause, playing starts once the
   first part is at the server (prebuf), not once the whole queue is
   rendered; a splice's first part is there before the rest is rendered. */
constexpr double kChunkSeconds = 0.05;

/* How far ahead of what is heard a join is written, where the server
   rewinds its sink (PulseAudio's dynamic-latency sinks): what the sink
   plays while the write travels to it and the rewind is done, and what
   it does not reach back to. */
constexpr pa_usec_t kGuardUs = 20'000;
/* Where the sink cannot rewind, how far ahead of what it may have taken
   a join is written: what it may take while the write travels to the
   server, which puts it in the stream's queue at once. */
constexpr pa_usec_t kTravelUs = 5'000;
/* PipeWire: how long after a graph cycle the read index that
   pipewire-pulse reports may still be the one before it. */
constexpr pa_usec_t kReadLagUs = 5'000;
/* The server's answer is waited for no longer than this: a server that
   answers later plays the note after what it holds. */
constexpr pa_usec_t kAskUs = 20'000;
/* A join is planned this far beyond where the server is when it is
   planned: time for rendering it before it is sent. A join that is
   rendered later than that starts as much later, never where the server
   has played already. */
constexpr pa_usec_t kRenderUs = 3'000;
/* The old voices' join: matched over the longest period of a string (F#1,
   21.6 ms), and crossfaded over a few milliseconds. */
constexpr double kMatchSeconds = 0.022;
constexpr double kCrossfadeSeconds = 0.005;
/* Stop's fade: 20 dB down within 7 ms, with no click. */
constexpr double kFadeSeconds = 0.009;
/* What is kept of the stream: what the server holds, and the match's
   reach before it. */
constexpr double kHistorySeconds = 0.8;
static_assert(kTargetLengthUs + 2 * kMatchSeconds * PA_USEC_PER_SEC <
              kHistorySeconds * PA_USEC_PER_SEC);

constexpr int kAudioChannels = 2;

/* The reverb's tail is below -80 dB within a second. */
constexpr double kEffectsRingSeconds = 1.0;

void DropResult(pa_operation* op)
{
    if (op)
        pa_operation_unref(op);
}

/* What the sink under the stream can take back of what it has mixed
   ahead, as the server tells it. */
struct Sink {
    /* PulseAudio rewinds a sink of dynamic latency, unless it is a network
       sink (a tunnel); a Bluetooth sink's latency is fixed. PipeWire never
       takes back a graph cycle under way, whatever it says of its sinks. */
    bool rewinds = false;
    /* How far ahead of what is heard a sink that does not rewind may have
       taken the stream: its configured latency. */
    pa_usec_t latencyUs = 0;
};

/* The server's account of where the stream is: how many of the newest
   frames it could still take a write into, as of a moment. */
struct Answer {
    double frames;
    struct timeval at;
};

class PulseOut final : public AudioOut, private StreamControl {
public:
    ~PulseOut() override;

    PulseStatus Open(pa_usec_t timeoutUs);
    bool Start(fluid_synth_t* synth) override;
    void Play(Heard heard, const std::function<void()>& play) override;

private:
    /* The pauser's orders; with no stream (the server lost) there is
       nothing to pause, and a new stream starts as the pauser says. */
    void Pause() override { Cork(1); }
    void DropQueued() override
    {
        history_.Clear();
        join_.reset();
        owed_ = 0;
        if (stream_)
            DropResult(pa_stream_flush(stream_, nullptr, nullptr));
    }
    void Resume() override;
    void Cork(int corked)
    {
        if (stream_)
            DropResult(pa_stream_cork(stream_, corked, nullptr, nullptr));
    }

    bool Connect();
    void CreateStream();
    void Disconnect();
    void Lose();
    void RingOutEffects();
    template <typename Ready>
    bool WaitFor(Ready ready);
    size_t Frames(double seconds) const { return static_cast<size_t>(seconds * rate_); }
    double FramesOf(pa_usec_t us) const { return double(us) * rate_ / PA_USEC_PER_SEC; }
    void Synthesize(float* out, size_t frames);
    void Send(const float* frames, size_t count, size_t back);
    void Render(size_t frames);
    void Refill(size_t bytes);
    bool CatchUp(bool whole);
    void Soon();
    void PlaceJoin();
    void LearnSink();
    bool AskTiming();
    std::optional<Answer> Ask();
    size_t Left(const Answer& answer, pa_usec_t arrivesUs) const;
    double AheadFrames(pa_usec_t sinkUs) const;
    double GraphQuantum() const;
    size_t GraphCycleFrames() const;
    void Splice(const std::function<void()>& play);
    void FadeAway(const std::function<void()>& play);

    static void OnContextState(pa_context* c, void* self);
    static void OnServerInfo(pa_context* c, const pa_server_info* info, void* self);
    static void OnSinkEvent(pa_context* c, pa_subscription_event_type_t type, uint32_t index,
                            void* self);
    static void OnSinkInfo(pa_context* c, const pa_sink_info* info, int eol, void* self);
    static void OnAnswer(pa_stream* s, int success, void* self);
    static void OnLate(pa_mainloop_api* api, pa_time_event* e, const struct timeval* tv,
                       void* self);
    static void OnSoon(pa_mainloop_api* api, pa_time_event* e, const struct timeval* tv,
                       void* self);
    static void OnStreamState(pa_stream* s, void* self);
    static void OnMoved(pa_stream* s, void* self);
    static void OnWrite(pa_stream* s, size_t bytes, void* self);
    static void OnDeadline(pa_mainloop_api* api, pa_time_event* e, const struct timeval* tv,
                           void* self);

    /* Where the connection is once the open is over (Start() ends it with
       a stream): a loss is recovered from, lost, then, at the next
       message, reconnecting until the new stream is ready. */
    enum class Link {
        Opening,      /* Open() and Start() wait, up to the deadline */
        Playing,      /* the stream is there */
        Lost,         /* no server (said once); the next message looks again */
        Reconnecting, /* a new connection, then a new stream, on its way */
    };
    bool Started() const { return link_ != Link::Opening; }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    pa_time_event* deadline_ = nullptr;
    pa_time_event* soon_ = nullptr; /* CatchUp() and a refill, once the loop runs */
    fluid_synth_t* synth_ = nullptr;
    double rate_ = 0; /* the synthesizer's; the server resamples to its own */
    Link link_ = Link::Opening;
    bool timedOut_ = false; /* the open's deadline came first */
    bool pipeWire_ = false;
    double graphRate_ = 0; /* PipeWire's, once known */
    Sink sink_;            /* until the server says, one that cannot rewind */
    bool late_ = false;    /* the server's answer did not come in time */
    /* A click's join, planned and rendered on the program's thread, to be
       placed and written by the stream's thread: the note's first frames
       (none for Stop's fade), to go in join frames before the newest,
       where the server said it could take them. */
    struct Join {
        Answer answer;
        size_t join;
        std::vector<float> head;
    };
    std::optional<Join> join_;
    /* What a click leaves to be done once its join is on its way: the
       frames between the join and the newest frame written before it, and
       the effects' ring-out after Stop. */
    size_t owed_ = 0;
    bool ringOut_ = false;
    std::optional<StreamPauser> pauser_;
    StreamHistory history_{0};
    std::vector<float> buffer_;
};

PulseOut::~PulseOut()
{
    if (!loop_)
        return;
    pa_threaded_mainloop_stop(loop_);
    Disconnect();
    pa_threaded_mainloop_free(loop_); /* and the deadline's event with it */
}

/* The context's progress. Ready: at the first connection the caller goes
   on; found again, the stream is made anew. Failed: at the first
   connection the caller hears of it; afterwards the server is lost. */
void PulseOut::OnContextState(pa_context* c, void* self)
{
    auto* out = static_cast<PulseOut*>(self);
    const pa_context_state_t state = pa_context_get_state(c);
    if (state == PA_CONTEXT_READY) {
        DropResult(pa_context_get_server_info(c, OnServerInfo, self));
        pa_context_set_subscribe_callback(c, OnSinkEvent, self);
        DropResult(pa_context_subscribe(c, PA_SUBSCRIPTION_MASK_SINK, nullptr, nullptr));
        if (out->link_ == Link::Reconnecting && !out->stream_)
            out->CreateStream();
    } else if (!PA_CONTEXT_IS_GOOD(state) && out->Started()) {
        out->Lose();
    }
    pa_threaded_mainloop_signal(out->loop_, 0);
}

/* pipewire-pulse names itself "PulseAudio (on PipeWire x.y.z)"; its
   default rate is its graph's. */
void PulseOut::OnServerInfo(pa_context*, const pa_server_info* info, void* self)
{
    if (!info)
        return;
    auto* out = static_cast<PulseOut*>(self);
    out->pipeWire_ = std::strstr(info->server_name, "PipeWire") != nullptr;
    out->graphRate_ = info->sample_spec.rate;
    out->LearnSink();
}

/* What the sink under the stream can take back: asked when the stream is
   ready, when it moves to another sink (the user chose one, or the sink
   it was on went away) and when its sink changes (its latency). */
void PulseOut::LearnSink()
{
    if (stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY)
        DropResult(pa_context_get_sink_info_by_index(context_, pa_stream_get_device_index(stream_),
                                                     OnSinkInfo, this));
}

void PulseOut::OnSinkEvent(pa_context*, pa_subscription_event_type_t type, uint32_t index,
                           void* self)
{
    auto* out = static_cast<PulseOut*>(self);
    if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_CHANGE && out->stream_ &&
        pa_stream_get_state(out->stream_) == PA_STREAM_READY &&
        index == pa_stream_get_device_index(out->stream_))
        out->LearnSink();
}

void PulseOut::OnSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* self)
{
    if (eol || !info)
        return;
    auto* out = static_cast<PulseOut*>(self);
    out->sink_.rewinds = !out->pipeWire_ && (info->flags & PA_SINK_DYNAMIC_LATENCY) &&
                         !(info->flags & PA_SINK_NETWORK);
    out->sink_.latencyUs = info->configured_latency;
}

void PulseOut::OnMoved(pa_stream*, void* self)
{
    static_cast<PulseOut*>(self)->LearnSink();
}

/* The stream's: ready, after a loss too (said so); failed, lost. */
void PulseOut::OnStreamState(pa_stream* s, void* self)
{
    auto* out = static_cast<PulseOut*>(self);
    const pa_stream_state_t state = pa_stream_get_state(s);
    if (state == PA_STREAM_READY)
        out->LearnSink();
    if (state == PA_STREAM_READY && out->link_ == Link::Reconnecting) {
        std::fprintf(stderr, "strellan: the sound server is back\n");
        out->link_ = Link::Playing;
    } else if (state == PA_STREAM_FAILED && out->Started()) {
        out->Lose();
    }
    pa_threaded_mainloop_signal(out->loop_, 0);
}

void PulseOut::OnWrite(pa_stream*, size_t bytes, void* self)
{
    static_cast<PulseOut*>(self)->Refill(bytes);
}

void PulseOut::OnDeadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self)
{
    auto* out = static_cast<PulseOut*>(self);
    if (!out->Started())
        out->timedOut_ = true;
    pa_threaded_mainloop_signal(out->loop_, 0);
}

/* Starts a connection; the callbacks carry it on. No autospawn: a desktop
   without a sound server falls back to ALSA rather than growing one. */
bool PulseOut::Connect()
{
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Strellan");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "strellan");
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "music");
    /* The sound goes over the socket: a shared-memory pool saves copying
       0.4 MB a second, and holds up to 1.5 MiB more as the stream plays
       (pipewire-pulse never offers one). */
    pa_proplist_sets(props, PA_PROP_CONTEXT_FORCE_DISABLE_SHM, "true");
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "Strellan", props);
    pa_proplist_free(props);
    if (!context_)
        return false;
    pa_context_set_state_callback(context_, OnContextState, this);
    return pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
}

void PulseOut::CreateStream()
{
    history_.Clear();
    pa_sample_spec format = {PA_SAMPLE_FLOAT32NE, static_cast<uint32_t>(rate_), kAudioChannels};
    stream_ = pa_stream_new(context_, "Reference pitch", &format, nullptr);
    if (!stream_) {
        if (Started())
            Lose();
        return;
    }
    pa_stream_set_state_callback(stream_, OnStreamState, this);
    pa_stream_set_write_callback(stream_, OnWrite, this);
    pa_stream_set_moved_callback(stream_, OnMoved, this);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kTargetLengthUs, &format));
    attr.minreq = static_cast<uint32_t>(pa_usec_to_bytes(kRefillUs, &format));
    /* Playing starts with the first chunk written, not once the whole
       target length is there. */
    attr.prebuf = static_cast<uint32_t>(Frames(kChunkSeconds) * pa_frame_size(&format));
    attr.fragsize = static_cast<uint32_t>(-1);
    /* Corked while the pauser says so: at the start nothing sounds yet;
       found again on a message, the note is waiting. */
    auto flags = PA_STREAM_ADJUST_LATENCY;
    if (pauser_->paused())
        flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_START_CORKED);
    if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0 &&
        Started())
        Lose();
}

void PulseOut::Disconnect()
{
    if (stream_) {
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_set_moved_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }
    if (soon_) {
        pa_threaded_mainloop_get_api(loop_)->time_free(soon_);
        soon_ = nullptr;
    }
    if (context_) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
}

/* The server went away, or a new connection found none. What was struck
   meanwhile is dropped rather than heard late, all at once; the pauser
   starts again from paused. Said once per loss (when it was playing), not
   at every try. */
void PulseOut::Lose()
{
    fluid_synth_all_sounds_off(synth_, -1);
    join_.reset();
    owed_ = 0;
    ringOut_ = false;
    if (link_ == Link::Playing) {
        std::fprintf(stderr, "strellan: lost the sound server; trying again at the next note\n");
        RingOutEffects();
    }
    link_ = Link::Lost;
    pauser_->Reset();
}

/* The voices were cut where the server left them, but the reverb's and
   the chorus's delay lines still hold the cut: rendered on a new stream,
   they would replay it, a click some 50 ms into the next note and more
   after it. Rendered away here, in silence, instead. */
void PulseOut::RingOutEffects()
{
    std::vector<float> silence(static_cast<size_t>(rate_ * kEffectsRingSeconds));
    fluid_synth_write_float(synth_, static_cast<int>(silence.size()), silence.data(), 0, 1,
                            silence.data(), 0, 1);
}

/* Waits, with the loop locked, until ready(), a failure or the deadline. */
template <typename Ready>
bool PulseOut::WaitFor(Ready ready)
{
    for (;;) {
        if (ready())
            return true;
        if (timedOut_ || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)))
            return false;
        if (stream_ && !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)))
            return false;
        pa_threaded_mainloop_wait(loop_);
    }
}

PulseStatus PulseOut::Open(pa_usec_t timeoutUs)
{
    loop_ = pa_threaded_mainloop_new();
    if (!loop_)
        return PulseStatus::NoServer;
    pa_threaded_mainloop_lock(loop_);
    PulseStatus status = PulseStatus::NoServer;
    if (pa_threaded_mainloop_start(loop_) >= 0 && Connect()) {
        /* The deadline covers this and Start(): every wait of the open. */
        deadline_ = pa_context_rttime_new(context_, pa_rtclock_now() + timeoutUs, OnDeadline, this);
        if (WaitFor([this] { return pa_context_get_state(context_) == PA_CONTEXT_READY; }))
            status = PulseStatus::Ready;
        else if (timedOut_)
            status = PulseStatus::NoAnswer;
    }
    pa_threaded_mainloop_unlock(loop_);
    return status;
}

bool PulseOut::Start(fluid_synth_t* synth)
{
    pa_threaded_mainloop_lock(loop_);
    synth_ = synth;
    fluid_settings_getnum(fluid_synth_get_settings(synth), "synth.sample-rate", &rate_);
    pauser_.emplace(static_cast<StreamControl&>(*this), rate_);
    history_ = StreamHistory(Frames(kHistorySeconds));
    CreateStream();
    bool ok =
        stream_ && WaitFor([this] { return pa_stream_get_state(stream_) == PA_STREAM_READY; });
    if (ok)
        link_ = Link::Playing;
    /* The open is over: no deadline from here on. */
    if (deadline_) {
        pa_threaded_mainloop_get_api(loop_)->time_free(deadline_);
        deadline_ = nullptr;
    }
    pa_threaded_mainloop_unlock(loop_);
    return ok;
}

/* Loop locked: the synthesizer's next frames, interleaved stereo. */
void PulseOut::Synthesize(float* out, size_t frames)
{
    fluid_synth_write_float(synth_, static_cast<int>(frames), out, 0, kAudioChannels, out, 1,
                            kAudioChannels);
    pauser_->Rendered(frames, fluid_synth_get_active_voice_count(synth_) > 0);
}

/* Writes count frames to the server, back frames before the newest (0:
   after it), a chunk at a time. What is written goes out once the loop's
   thread runs, when the lock is let go. */
void PulseOut::Send(const float* frames, size_t count, size_t back)
{
    const size_t frameBytes = kAudioChannels * sizeof(float);
    for (size_t at = 0; at < count; at += Frames(kChunkSeconds)) {
        const size_t chunk = std::min(count - at, Frames(kChunkSeconds));
        pa_stream_write(stream_, frames + at * kAudioChannels, chunk * frameBytes, nullptr,
                        at == 0 ? -static_cast<int64_t>(back * frameBytes) : 0, PA_SEEK_RELATIVE);
    }
}

/* Loop locked: the synthesizer's next frames, written after the newest,
   a chunk at a time. */
void PulseOut::Render(size_t frames)
{
    buffer_.resize(Frames(kChunkSeconds) * kAudioChannels);
    while (frames > 0) {
        const size_t chunk = std::min(frames, Frames(kChunkSeconds));
        Synthesize(buffer_.data(), chunk);
        Send(buffer_.data(), chunk, 0);
        history_.Append(buffer_.data(), chunk);
        frames -= chunk;
    }
}

/* In the stream's thread, loop locked: what the server asks for, after
   what a click left; once its join has gone out, if one waits. */
void PulseOut::Refill(size_t bytes)
{
    if (CatchUp(false))
        Render(bytes / (kAudioChannels * sizeof(float)));
}

/* Loop locked: what the last click left to be done; whole, or, in the
   stream's thread, its join alone if one waits, the rest once the join
   has gone out (false). */
bool PulseOut::CatchUp(bool whole)
{
    if (join_) {
        PlaceJoin();
        if (!whole) {
            Soon();
            return false;
        }
    }
    if (owed_ > 0) {
        const size_t owed = owed_;
        owed_ = 0;
        Render(owed);
    }
    if (ringOut_) {
        ringOut_ = false;
        RingOutEffects();
    }
    return true;
}

/* CatchUp() and a refill as soon as the loop's thread runs, after what is
   written has gone out: libpulse's writes go out in deferred events,
   which its loop dispatches before any timer. */
void PulseOut::Soon()
{
    if (!soon_ && context_)
        soon_ = pa_context_rttime_new(context_, pa_rtclock_now(), OnSoon, this);
}

void PulseOut::OnSoon(pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void* self)
{
    auto* out = static_cast<PulseOut*>(self);
    api->time_free(e);
    out->soon_ = nullptr;
    if (!out->CatchUp(false))
        return;
    if (out->stream_ && pa_stream_get_state(out->stream_) == PA_STREAM_READY)
        if (const size_t owed = pa_stream_writable_size(out->stream_); owed != size_t(-1))
            out->Refill(owed);
}

/* The first note after a pause, on the program's thread: the queue was
   dropped, and the note's first chunk is written before the stream plays
   again, so that the server starts with it. The rest follows from the
   loop's thread. */
void PulseOut::Resume()
{
    if (link_ == Link::Playing) {
        Render(Frames(kChunkSeconds));
        Soon();
    }
    Cork(0);
}

/* Loop locked: asks the server where the stream is, and waits for its
   answer up to kAskUs; false when it did not answer in time. */
bool PulseOut::AskTiming()
{
    pa_operation* op = pa_stream_update_timing_info(stream_, OnAnswer, this);
    if (!op)
        return false;
    late_ = false;
    pa_time_event* deadline =
        pa_context_rttime_new(context_, pa_rtclock_now() + kAskUs, OnLate, this);
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING && !late_)
        pa_threaded_mainloop_wait(loop_);
    pa_threaded_mainloop_get_api(loop_)->time_free(deadline);
    const bool answered = pa_operation_get_state(op) == PA_OPERATION_DONE;
    pa_operation_unref(op);
    return answered;
}

void PulseOut::OnAnswer(pa_stream*, int, void* self)
{
    pa_threaded_mainloop_signal(static_cast<PulseOut*>(self)->loop_, 0);
}

void PulseOut::OnLate(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self)
{
    auto* out = static_cast<PulseOut*>(self);
    out->late_ = true;
    pa_threaded_mainloop_signal(out->loop_, 0);
}

/* Where the server can still take a write, as it answers now: everything
   it holds beyond its read index and, where the sink rewinds, what the
   sink has mixed ahead too, but for kGuardUs; where it does not, less
   what the sink may take before the write arrives. Nothing when the
   stream is not playing or the server does not answer in time. */
std::optional<Answer> PulseOut::Ask()
{
    if (link_ != Link::Playing || pauser_->paused() || !AskTiming())
        return std::nullopt;
    const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
    if (!timing || timing->read_index_corrupt || timing->write_index_corrupt)
        return std::nullopt;
    const double queued =
        double(timing->write_index - timing->read_index) / double(kAudioChannels * sizeof(float));
    const double sink = pipeWire_       ? 0
                        : sink_.rewinds ? FramesOf(timing->sink_usec) - FramesOf(kGuardUs)
                                        : -AheadFrames(timing->sink_usec);
    return Answer{queued + sink, timing->timestamp};
}

/* How many of the newest frames the server can still take from a write
   that arrives arrivesUs from now, by its answer: less what it will have
   played by then. PipeWire's graph takes a whole cycle of the stream at
   once, so where in a cycle a join lies does not change when it is taken:
   a join goes at the start of the first cycle that cannot have been taken
   when the write arrives. The answer does not say where in its cycle the
   graph was, so that is the cycle after the one that the time since the
   answer (with the read index's lag) may have reached. */
size_t PulseOut::Left(const Answer& answer, pa_usec_t arrivesUs) const
{
    const pa_usec_t until = pa_timeval_age(&answer.at) + arrivesUs;
    double gone = FramesOf(until);
    if (pipeWire_) {
        const double cycleUs = GraphQuantum() / graphRate_ * PA_USEC_PER_SEC;
        gone = (std::floor(double(until + kReadLagUs) / cycleUs) + 1) * double(GraphCycleFrames());
    }
    const double left = answer.frames - gone;
    return left <= 0 ? 0 : std::min(static_cast<size_t>(left), history_.known());
}

/* PulseAudio, where the sink does not rewind: how far beyond the read
   index it may take the stream before a write arrives. The sink mixes
   ahead by up to its latency, and the server reports how much it holds
   now (sinkUs). */
double PulseOut::AheadFrames(pa_usec_t sinkUs) const
{
    const pa_usec_t more = sink_.latencyUs > sinkUs ? sink_.latencyUs - sinkUs : 0;
    return FramesOf(more + kTravelUs);
}

/* PipeWire: the graph's quantum, in its own frames. PipeWire runs its
   graph at the largest power-of-two quantum within the shortest latency
   a stream asks for: within the sink's share, unless another client asks
   for less; the graph's rate is the server's default. */
double PulseOut::GraphQuantum() const
{
    return std::exp2(std::floor(std::log2(graphRate_ * double(kSinkShareUs) / PA_USEC_PER_SEC)));
}

/* PipeWire: our frames that one graph cycle takes, at the most. */
size_t PulseOut::GraphCycleFrames() const
{
    return static_cast<size_t>(std::ceil(GraphQuantum() * rate_ / graphRate_)) + 1;
}

/* A note joined in where the server has not played yet. The join is
   planned from the server's one answer, for a write that arrives
   kRenderUs from now: the synthesizer is advanced until its old voices will go on in
   phase with the queued ones there, the message played, and the first
   chunk (the head) rendered. The stream's thread then places it and
   writes it at once (PlaceJoin). */
void PulseOut::Splice(const std::function<void()>& play)
{
    const std::optional<Answer> answer = Ask();
    const size_t join = answer ? Left(*answer, kRenderUs) : 0;
    if (join < 2 * Frames(kCrossfadeSeconds)) {
        play();
        return;
    }
    const size_t match = Frames(kMatchSeconds);
    const size_t before = std::min(history_.known() - join, 2 * match);
    size_t skip = 0;
    if (before > match) {
        const size_t span = join + before;
        skip = Align(history_.Mono(span, span), join, before - match, match);
    }
    buffer_.resize(skip * kAudioChannels);
    if (skip > 0)
        Synthesize(buffer_.data(), skip); /* thrown away */
    play();
    std::vector<float> head(std::min(join, Frames(kChunkSeconds)) * kAudioChannels);
    Synthesize(head.data(), head.size() / kAudioChannels);
    join_ = Join{*answer, join, std::move(head)};
    Soon();
}

/* Every note let go: what the server holds fades out where it can still
   be replaced (placed by the stream's thread, as a join with no head),
   and the synthesizer is silenced, its effects rung out once the fade is
   on its way, so that nothing of the notes comes after the fade. */
void PulseOut::FadeAway(const std::function<void()>& play)
{
    play();
    const std::optional<Answer> answer = Ask();
    if (!answer || Left(*answer, 0) == 0)
        return;
    fluid_synth_all_sounds_off(synth_, -1);
    join_ = Join{*answer, history_.known(), {}};
    ringOut_ = true;
    Soon();
}

/* Loop locked, the stream's thread as a rule: the waiting join written
   where the server is now, by its answer. If the server has passed the
   planned place meanwhile, the join starts that much later (in phase
   still: the synthesizer renders on to there) rather than where the
   server has played. A note's head is crossfaded from the queue; Stop's
   fade begins there, and all the server holds after it is silence. The
   frames from the head's end to the newest written before it are owed. */
void PulseOut::PlaceJoin()
{
    Join join = std::move(*join_);
    join_.reset();
    const size_t left = std::min(join.join, Left(join.answer, 0));
    if (join.head.empty()) {
        buffer_.resize(left * kAudioChannels);
        history_.Copy(left, left, buffer_.data());
        FadeOut(buffer_.data(), left, Frames(kFadeSeconds));
        Send(buffer_.data(), left, left);
        history_.Forget(left);
        history_.Append(buffer_.data(), left);
        return;
    }
    const size_t head = join.head.size() / kAudioChannels;
    size_t late = join.join - left;
    for (; late >= head; late -= head)
        Synthesize(join.head.data(), head);
    const size_t count = head - late;
    float* fresh = join.head.data() + late * kAudioChannels;
    const size_t blend = std::min({count, Frames(kCrossfadeSeconds), left});
    std::vector<float> queued(blend * kAudioChannels);
    history_.Copy(left, blend, queued.data());
    Crossfade(queued.data(), fresh, blend);
    Send(fresh, count, left);
    history_.Forget(left);
    history_.Append(fresh, count);
    owed_ = left > count ? left - count : 0;
}

void PulseOut::Play(Heard heard, const std::function<void()>& play)
{
    pa_threaded_mainloop_lock(loop_);
    if (link_ == Link::Lost) {
        /* Look for the server again, without waiting for it here. */
        Disconnect();
        link_ = Link::Reconnecting;
        if (!Connect())
            Lose();
    }
    /* The last click's join and rest first: what is planned now follows. */
    CatchUp(true);
    if (heard == Heard::Note && !pauser_->paused()) {
        /* A note comes: no pause for the silence rendered while joining it. */
        pauser_->Wake(true);
        Splice(play);
    } else if (heard == Heard::Silence) {
        FadeAway(play);
    } else {
        /* After a pause, the note resumes the stream (see Resume()). */
        play();
    }
    pauser_->Wake(fluid_synth_get_active_voice_count(synth_) > 0);
    pa_threaded_mainloop_unlock(loop_);
}

/* libasound says on stderr, several lines at a time, why a device would
   not open (no card, no "default"); that there is no output is said once,
   by the mapper. */
void SayNothingAlsa(const char*, int, const char*, int, const char*, ...) {}

/* FluidSynth's own driver, at the synthesizer's rate, from the
   synthesizer's settings. */
class AlsaOut final : public AudioOut {
public:
    ~AlsaOut() override
    {
        if (driver_)
            delete_fluid_audio_driver(driver_);
    }
    bool Start(fluid_synth_t* synth) override
    {
        fluid_settings_t* settings = fluid_synth_get_settings(synth);
        fluid_settings_setstr(settings, "audio.driver", "alsa");
        snd_lib_error_set_handler(SayNothingAlsa);
        driver_ = new_fluid_audio_driver(settings, synth);
        snd_lib_error_set_handler(nullptr);
        return driver_ != nullptr;
    }
    void Play(Heard, const std::function<void()>& play) override { play(); }

private:
    fluid_audio_driver_t* driver_ = nullptr;
};

} // namespace

PulseOpen OpenPulseOut(double timeoutSeconds)
{
    auto out = std::make_unique<PulseOut>();
    PulseStatus status = out->Open(static_cast<pa_usec_t>(timeoutSeconds * PA_USEC_PER_SEC));
    if (status != PulseStatus::Ready)
        out.reset();
    return {std::move(out), status};
}

std::unique_ptr<AudioOut> MakeAlsaOut()
{
    return std::make_unique<AlsaOut>();
}

} // namespace strellan
