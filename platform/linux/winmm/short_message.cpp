/*
 * short_message.cpp - a message played on FluidSynth.
 */
#include "platform/linux/winmm/short_message.h"

namespace strellan {

// Words of any other kind match no case and play nothing.
void PlayOnSynth(fluid_synth_t* synth, const MidiMessage& m)
{
    const int chan = m.Channel();
    switch (m.Kind()) {
    case MidiMessage::kNoteOff:
        fluid_synth_noteoff(synth, chan, m.data1);
        break;
    case MidiMessage::kNoteOn:
        // Velocity 0 releases instead: word 0x003C90 is status 0x90, key 60, velocity 0, so key 60
        // stops.
        if (m.StrikesANote())
            fluid_synth_noteon(synth, chan, m.data1, m.data2);
        else
            fluid_synth_noteoff(synth, chan, m.data1);
        break;
    case MidiMessage::kControlChange:
        // All Notes Off goes through here as its controller number.
        fluid_synth_cc(synth, chan, m.data1, m.data2);
        break;
    case MidiMessage::kProgramChange:
        fluid_synth_program_change(synth, chan, m.data1);
        break;
    }
}

} // namespace strellan
