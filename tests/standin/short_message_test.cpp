// What the MIDI Mapper makes of a midiOutShortMsg word: decoded as a MIDI
// cable carries it, then played on a real FluidSynth synthesizer (with a
// General MIDI SoundFont, rendering nothing), whose state is read back.
#include "platform/linux/winmm/short_message.h"
#include "platform/linux/winmm/soundfont.h"

#include <gtest/gtest.h>

#include <fluidsynth.h>

#include <vector>

namespace {

using strellan::MidiMessage;

std::vector<int> Decoded(DWORD word)
{
    const MidiMessage m(word);
    return {m.status, m.data1, m.data2};
}

TEST(ShortMessage, StatusAndDataBytesComeFromTheirBitsMaskedToSevenBits)
{
    EXPECT_EQ(Decoded(0x007F2890), (std::vector<int>{0x90, 40, 127}));
    EXPECT_EQ(Decoded(0x00001AC0), (std::vector<int>{0xC0, 26, 0}));
    EXPECT_EQ(Decoded(0x00007BB0), (std::vector<int>{0xB0, 123, 0}));
    EXPECT_EQ(Decoded(0x005F1E90), (std::vector<int>{0x90, 30, 95}));
    // A cable carries 7-bit data: the top bits of the data bytes, and the
    // top byte of the word, are not part of the message.
    EXPECT_EQ(Decoded(0xAAFFA891), (std::vector<int>{0x91, 0x28, 0x7F}));
}

// A synthesizer with the SoundFont the mapper would load, and no audio.
class OnTheSynth : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings = new_fluid_settings();
        synth = new_fluid_synth(settings);
        ASSERT_FALSE(strellan::LoadSoundFont(synth, strellan::SoundFontSearchPath()).empty())
            << "no General MIDI SoundFont installed";
        fluid_synth_program_reset(synth); /* General MIDI's defaults */
    }
    void TearDown() override
    {
        delete_fluid_synth(synth);
        delete_fluid_settings(settings);
    }

    void Send(DWORD word) { strellan::PlayOnSynth(synth, MidiMessage(word)); }

    struct Voice {
        int channel, key, velocity;
        bool on; // sounding and not yet released
    };
    std::vector<Voice> Voices()
    {
        fluid_voice_t* buf[64] = {};
        fluid_synth_get_voicelist(synth, buf, 64, -1);
        std::vector<Voice> out;
        for (fluid_voice_t* v : buf)
            if (v && fluid_voice_is_playing(v))
                out.push_back({fluid_voice_get_channel(v), fluid_voice_get_key(v),
                               fluid_voice_get_velocity(v), fluid_voice_is_on(v) != 0});
        return out;
    }
    int KeysOn(int key)
    {
        int n = 0;
        for (const Voice& v : Voices())
            n += v.on && v.key == key;
        return n;
    }
    int Program(int chan)
    {
        int sfont = 0, bank = 0, preset = -1;
        fluid_synth_get_program(synth, chan, &sfont, &bank, &preset);
        return preset;
    }

    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
};

TEST_F(OnTheSynth, PlaySendsTheGuitarThenTheNote)
{
    Send(0x00001AC0);
    EXPECT_EQ(Program(0), 26);
    Send(0x005F1E90);
    std::vector<Voice> voices = Voices();
    ASSERT_FALSE(voices.empty());
    for (const Voice& v : voices) {
        EXPECT_EQ(v.channel, 0);
        EXPECT_EQ(v.key, 30);
        EXPECT_EQ(v.velocity, 95);
        EXPECT_TRUE(v.on);
    }
}

TEST_F(OnTheSynth, NoteOffAndNoteOnAtVelocityZeroReleaseTheNote)
{
    Send(0x00001AC0); // the guitar, the one preset loaded
    for (DWORD off : {0x00402880u, 0x00002890u, 0x00002880u}) {
        Send(0x007F2890);
        ASSERT_GT(KeysOn(40), 0);
        Send(off);
        EXPECT_EQ(KeysOn(40), 0) << std::hex << off;
    }
    // A Note Off starts nothing.
    Send(0x007F3280);
    EXPECT_EQ(KeysOn(50), 0);
}

TEST_F(OnTheSynth, AllNotesOffReleasesEveryNoteOfTheChannelOnly)
{
    Send(0x00001AC0);
    Send(0x00001AC1);
    Send(0x007F2890);
    Send(0x007F2D90);
    Send(0x007F3291); // channel 2
    Send(0x00007BB0);
    EXPECT_EQ(KeysOn(40), 0);
    EXPECT_EQ(KeysOn(45), 0);
    EXPECT_GT(KeysOn(50), 0);
}

TEST_F(OnTheSynth, OtherWordsPlayNothing)
{
    Send(0x00001AC0);
    Send(0x007F2890);
    // Pressure, bend, System Reset, a system common message, and data with
    // no status: none changes what sounds, or the program.
    for (DWORD word : {0x007F28A0u, 0x00007FD0u, 0x007F00E0u, 0xFFu, 0x000003F3u, 0x00007F2Du}) {
        Send(word);
        EXPECT_EQ(Program(0), 26) << std::hex << word;
        EXPECT_GT(KeysOn(40), 0) << std::hex << word;
        EXPECT_EQ(KeysOn(45), 0) << std::hex << word;
        int bend = 0;
        fluid_synth_get_pitch_bend(synth, 0, &bend);
        EXPECT_EQ(bend, 8192) << std::hex << word;
    }
}

} // namespace
