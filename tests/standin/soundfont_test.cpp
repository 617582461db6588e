// Which SoundFont the synthesizer gets when some on the search path are
// missing or broken, and what of it is loaded: the guitar alone, played
// as the whole SoundFont plays it.
#include "platform/linux/winmm/soundfont.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Each test gets a synthesizer, a folder of its own for made-up files, and `good`: the first path
// on the SoundFont search path that exists. SetUp stops the test when no such path exists.
class SoundFontTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings = new_fluid_settings();
        synth = new_fluid_synth(settings);
        /* A folder of this test's own: ctest -j runs the tests side by side. */
        dir = ::testing::TempDir() + "strellan-soundfont-test-" + std::to_string(getpid());
        std::filesystem::create_directories(dir);
        // The first file that exists becomes `good`, not the first that loads. The tests below
        // expect it to load, so that file must be a working SoundFont.
        for (const std::string& path : strellan::SoundFontSearchPath())
            if (std::filesystem::exists(path)) {
                good = path;
                break;
            }
        ASSERT_FALSE(good.empty()) << "no General MIDI SoundFont installed";
    }
    void TearDown() override
    {
        delete_fluid_synth(synth);
        delete_fluid_settings(settings);
        std::filesystem::remove_all(dir);
    }

    // Writes the bytes unchanged and returns the path. Writing the same name again replaces the
    // file, which the damage loop relies on for each round.
    std::string File(const std::string& name, const std::string& bytes)
    {
        std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // What LoadSoundFont says on standard error, and what it loads.
    std::string Load(const std::vector<std::string>& paths, std::string* said,
                     fluid_synth_t* into = nullptr)
    {
        ::testing::internal::CaptureStderr();
        // Standard error is captured around this one call only, so `said` holds just
        // LoadSoundFont's messages. A test passes `into` to load into a synthesizer of its own.
        std::string loaded = strellan::LoadSoundFont(into ? into : synth, paths);
        *said = ::testing::internal::GetCapturedStderr();
        return loaded;
    }

    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    std::string dir, good;
};

TEST_F(SoundFontTest, ABrokenOneIsNamedAndTheNextLoads)
{
    const std::string missing = dir + "/not-installed.sf2";
    const std::string garbage = File("garbage.sf2", "RIFF\x10\0\0\0sfbkLIST not a soundfont");
    const std::string empty = File("empty.sf2", "");
    std::string said;
    // A missing file is skipped without a word, the garbage and empty files get one line each, and
    // loading stops at `good`.
    EXPECT_EQ(Load({missing, garbage, empty, good}, &said), good);
    EXPECT_EQ(said, "strellan: cannot load the SoundFont " + garbage + "; trying the next\n" +
                        "strellan: cannot load the SoundFont " + empty + "; trying the next\n")
        << "a file that is not there is not worth a word";
    // The failed attempts leave nothing behind: exactly one SoundFont is in the synthesizer.
    EXPECT_EQ(fluid_synth_sfcount(synth), 1);
}

TEST_F(SoundFontTest, TheFirstThatLoadsIsTaken)
{
    std::string said;
    // Once `good` loads, the garbage after it is never tried, so nothing is printed.
    EXPECT_EQ(Load({good, File("garbage.sf2", "xx")}, &said), good);
    EXPECT_EQ(said, "");
}

TEST_F(SoundFontTest, NoneLoadingOrNoneThereIsSaidOnce)
{
    std::string said;
    EXPECT_EQ(Load({File("a.sf2", "a"), File("b.sf2", "b")}, &said), "");
    EXPECT_NE(said.find("no General MIDI SoundFont would load"), std::string::npos) << said;
    // A file that is not there at all gets a different message from files that exist but do not
    // load.
    EXPECT_EQ(Load({dir + "/none.sf2"}, &said), "");
    EXPECT_EQ(said, "strellan: no General MIDI SoundFont found\n");
    EXPECT_EQ(fluid_synth_sfcount(synth), 0);
}

int Presets(fluid_synth_t* synth)
{
    // Counts the presets of the SoundFont at index 0 by iterating over it. This is the only
    // SoundFont in the synthesizers used below.
    fluid_sfont_t* sfont = fluid_synth_get_sfont(synth, 0);
    int n = 0;
    fluid_sfont_iteration_start(sfont);
    while (fluid_sfont_iteration_next(sfont))
        ++n;
    return n;
}

/* The eight strings struck one after another on the guitar, effects on,
   as one recording. */
std::vector<float> Strings(fluid_synth_t* synth)
{
    std::vector<float> sound;
    // Sets channel 0 to the guitar before any note, then renders 24000 frames per key. Each note
    // is released only after its frames are written, so its release sounds under the next key.
    fluid_synth_program_change(synth, 0, strellan::kGuitarProgram);
    for (int key : {42, 47, 52, 57, 62, 67, 71, 76}) {
        fluid_synth_noteon(synth, 0, key, 100);
        std::vector<float> left(24000), right(24000);
        // An offset of 0 and a step of 1 write two separate channel buffers. Each key's left block
        // is followed by its right block.
        fluid_synth_write_float(synth, 24000, left.data(), 0, 1, right.data(), 0, 1);
        fluid_synth_noteoff(synth, 0, key);
        sound.insert(sound.end(), left.begin(), left.end());
        sound.insert(sound.end(), right.begin(), right.end());
    }
    return sound;
}

TEST_F(SoundFontTest, OnlyTheGuitarIsLoadedAndItSoundsAsTheWholeSoundFont)
{
    for (const std::string& path : strellan::SoundFontSearchPath()) {
        if (!std::filesystem::exists(path))
            continue;
        SCOPED_TRACE(path);
        // Both synthesizers share one settings object, so they render with the same parameters and
        // their output can be compared sample by sample.
        fluid_synth_t* guitar = new_fluid_synth(settings);
        fluid_synth_t* whole = new_fluid_synth(settings);
        std::string said;
        ASSERT_EQ(Load({path}, &said, guitar), path) << said;
        ASSERT_NE(fluid_synth_sfload(whole, path.c_str(), 0), FLUID_FAILED);
        // LoadSoundFont keeps the guitar preset alone, while fluid_synth_sfload keeps every
        // preset.
        EXPECT_EQ(Presets(guitar), 1);
        EXPECT_GT(Presets(whole), 100) << "General MIDI has 128 programs";
        const std::vector<float> heard = Strings(guitar), meant = Strings(whole);
        ASSERT_EQ(heard.size(), meant.size());
        // Exact equality, not closeness: the guitar alone must reproduce the whole SoundFont's
        // output bit for bit.
        EXPECT_TRUE(std::equal(heard.begin(), heard.end(), meant.begin()))
            << "the guitar alone does not play the whole SoundFont's samples";
        // Without this check, two silent recordings would also pass the equality above.
        EXPECT_GT(*std::max_element(meant.begin(), meant.end()), 0.05f) << "nothing was heard";
        delete_fluid_synth(guitar);
        delete_fluid_synth(whole);
    }
}

TEST_F(SoundFontTest, ASoundFontDamagedAnywhereInItsPresetDataLoadsSafelyOrNotAtAll)
{
    std::ifstream in(good, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string whole = bytes.str();
    // The preset data is the file's last list: its last tenth, or a cut in it.
    std::mt19937 random(26);
    for (int round = 0; round < 40; ++round) {
        std::string damaged = whole;
        // Positions are drawn from the last tenth of the file. For a 10,000,000-byte file that is
        // 9,000,000 to 9,999,999.
        std::uniform_int_distribution<std::size_t> where(whole.size() * 9 / 10, whole.size() - 1);
        // Rounds 0, 4, …, 36 cut the file at one random point. The other rounds overwrite 20 ×
        // round random bytes, from 20 in round 1 to 780 in round 39.
        if (round % 4 == 0)
            damaged.resize(where(random));
        else
            for (int n = 0; n < 20 * round; ++n)
                damaged[where(random)] = char(random());
        const std::string path = File("damaged.sf2", damaged);
        fluid_synth_t* player = new_fluid_synth(settings);
        std::string said;
        // `good` follows the damaged file, so something loads in any case. The test checks only
        // that a load succeeded, not which file it was.
        EXPECT_FALSE(Load({path, good}, &said, player).empty()) << said;
        // The samples are discarded; only rendering them is exercised.
        Strings(player); // whatever loaded plays, or stays silent, and never reads astray
        delete_fluid_synth(player);
    }
}

} // namespace
