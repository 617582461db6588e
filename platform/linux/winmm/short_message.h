/*
 * short_message.h - what a midiOutShortMsg word means, and playing it on
 * the synthesizer.
 *
 * The word packs a MIDI message as it would cross a cable: the status byte
 * in bits 0-7, the data bytes in bits 8-15 and 16-23. The program sends a
 * Program Change, Note On and All Notes Off (a Control Change); Note Off,
 * and Note On at velocity 0, release a note as a cable's receiver would.
 * Every other word carries nothing that this synthesizer plays.
 */
#ifndef STRELLAN_PLATFORM_LINUX_WINMM_SHORT_MESSAGE_H
#define STRELLAN_PLATFORM_LINUX_WINMM_SHORT_MESSAGE_H

#include "platform/win32.h"

#include <fluidsynth.h>

namespace strellan {

struct MidiMessage {
    /* A channel message's kind: its status byte's high nibble. */
    static constexpr BYTE kNoteOff = 0x80;
    static constexpr BYTE kNoteOn = 0x90;
    static constexpr BYTE kControlChange = 0xB0;
    static constexpr BYTE kProgramChange = 0xC0;

    /* The data bytes masked to 7 bits, as a cable carries them. */
    explicit MidiMessage(DWORD word)
        : status(static_cast<BYTE>(word)), data1(static_cast<BYTE>(word >> 8 & 0x7F)),
          data2(static_cast<BYTE>(word >> 16 & 0x7F))
    {
    }

    BYTE Kind() const { return status & 0xF0; }
    int Channel() const { return status & 0x0F; }
    /* A Note On at velocity 0 is a Note Off. */
    bool StrikesANote() const { return Kind() == kNoteOn && data2 != 0; }

    BYTE status;
    BYTE data1;
    BYTE data2;
};

/* Plays one message on the synthesizer: notes, controllers (All Notes Off
   among them) and program changes; nothing for the rest. */
void PlayOnSynth(fluid_synth_t* synth, const MidiMessage& m);

} // namespace strellan

#endif
