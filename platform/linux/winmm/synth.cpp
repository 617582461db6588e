/*
 * synth.cpp - FluidSynth set up for one instrument, and each word played
 * through the pitch correction.
 */
#include "platform/linux/winmm/synth.h"

#include "platform/linux/winmm/soundfont.h"

namespace strellan {

namespace {

/* FluidSynth's default gain of 0.2 leaves a lone note some 15 dB short of
   comfortable; this puts one struck string's peak between -12 and -3 dBFS. */
constexpr double kGain = 1.25;

/* Voices at once: a string rings on until it dies away or is struck
   again, on one voice or two (a stereo sample); the eight, struck in turn
   as fast as one can click, hold 18 at the most. Every voice costs memory
   whether it sounds or not. */
constexpr int kPolyphony = 32;

} // namespace

Synthesizer::Synthesizer()
{
    settings_ = new_fluid_settings();
    fluid_settings_setnum(settings_, "synth.sample-rate", kSampleRate);
    fluid_settings_setnum(settings_, "synth.gain", kGain);
    fluid_settings_setint(settings_, "synth.polyphony", kPolyphony);
    fluid_settings_setint(settings_, "synth.cpu-cores", 1);
    /* Samples are read when a preset that uses them is chosen, and not
       locked in memory: one instrument is ever played. */
    fluid_settings_setint(settings_, "synth.dynamic-sample-loading", 1);
    fluid_settings_setint(settings_, "synth.lock-memory", 0);
    synth_ = new_fluid_synth(settings_);
}

Synthesizer::~Synthesizer()
{
    correction_.reset();
    if (synth_)
        delete_fluid_synth(synth_);
    delete_fluid_settings(settings_);
}

bool Synthesizer::Load(const std::vector<std::string>& paths, const std::string& cacheDir)
{
    if (!synth_)
        return false;
    const std::string loaded = LoadSoundFont(synth_, paths);
    if (loaded.empty())
        return false;
    correction_ = std::make_unique<PitchCorrection>(loaded, kSampleRate, cacheDir);
    return true;
}

MidiMessage Synthesizer::Prepare(DWORD word)
{
    const MidiMessage m(word);
    if (m.StrikesANote() && correction_)
        correction_->BeforeNoteOn(synth_, m.Channel(), m.data1);
    return m;
}

} // namespace strellan
