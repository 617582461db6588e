/*
 * soundfont.cpp - the search path, and the first SoundFont on it that
 * loads.
 */
#include "platform/linux/winmm/soundfont.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace strellan {

const std::vector<std::string>& SoundFontSearchPath()
{
    static const std::vector<std::string> paths = {
        /* Debian and Ubuntu: timgm6mb-soundfont. */
        "/usr/share/sounds/sf2/TimGM6mb.sf2",
        /* Fedora and Arch keep SoundFonts here. */
        "/usr/share/soundfonts/TimGM6mb.sf2",
        /* The distribution's chosen General MIDI SoundFont. */
        "/usr/share/sounds/sf2/default-GM.sf2",
        "/usr/share/soundfonts/default.sf2",
        /* FluidR3: Debian's fluid-soundfont-gm, Fedora's fluid-soundfont-gm,
           Arch's soundfont-fluid. */
        "/usr/share/sounds/sf2/FluidR3_GM.sf2",
        "/usr/share/soundfonts/FluidR3_GM.sf2",
        "/usr/share/soundfonts/FluidR3_GM2-2.sf2",
        /* Compressed SoundFonts, where FluidSynth reads them. */
        "/usr/share/sounds/sf3/default-GM.sf3",
        "/usr/share/sounds/sf3/MuseScore_General.sf3",
    };
    return paths;
}

namespace {

void SayNothingGlib(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

std::uint32_t Word(const char* p)
{
    return std::uint8_t(p[0]) | std::uint32_t(std::uint8_t(p[1])) << 8;
}

std::uint32_t Dword(const char* p)
{
    return Word(p) | Word(p + 2) << 16;
}

void PutWord(char* p, std::uint32_t v)
{
    p[0] = char(v & 0xff);
    p[1] = char(v >> 8 & 0xff);
}

void AddWord(std::string& s, std::size_t v)
{
    s.append(2, '\0');
    PutWord(&s[s.size() - 2], std::uint32_t(v));
}

void AddDword(std::string& s, std::size_t v)
{
    AddWord(s, v & 0xffff);
    AddWord(s, v >> 16);
}

/* The nine tables of a SoundFont's preset data (its "hydra"), in the order
   they come: presets, their zones (bags), modulators and generators; the
   same of instruments; the sample headers. Each ends in a terminal record. */
enum Chunk { kPhdr, kPbag, kPmod, kPgen, kInst, kIbag, kImod, kIgen, kShdr, kTables };
constexpr const char* kTableIds[kTables] = {"phdr", "pbag", "pmod", "pgen", "inst",
                                            "ibag", "imod", "igen", "shdr"};
constexpr std::size_t kRecordSize[kTables] = {38, 4, 10, 4, 22, 4, 10, 4, 46};
constexpr std::size_t kBagIndexAt[kTables] = {24, 0, 0, 0, 20}; /* in phdr and inst records */
constexpr std::uint32_t kGenInstrument = 41;

struct Table {
    std::string_view bytes;
    std::size_t record = 0;
    std::size_t count() const { return bytes.size() / record; }
    const char* at(std::size_t i) const { return bytes.data() + i * record; }
};

std::optional<std::array<Table, kTables>> ReadHydra(std::string_view pdta)
{
    std::array<Table, kTables> tables;
    for (int t = 0; t < kTables; ++t) {
        if (pdta.size() < 8 || pdta.compare(0, 4, kTableIds[t]) != 0)
            return std::nullopt;
        const std::uint32_t size = Dword(pdta.data() + 4);
        if (size > pdta.size() - 8 || size % kRecordSize[t] != 0 || size == 0)
            return std::nullopt;
        tables[t] = {pdta.substr(8, size), kRecordSize[t]};
        pdta.remove_prefix(8 + size);
    }
    return tables;
}

/* Builds the preset data of one preset: its header, its zones, and the
   instruments they use, each renumbered in its new table. */
class OnePreset {
public:
    explicit OnePreset(const std::array<Table, kTables>& from) : from_(from) {}

    std::optional<std::string> Build(int bank, int program)
    {
        const Table& presets = from_[kPhdr];
        for (std::size_t p = 0; p + 1 < presets.count(); ++p)
            if (Word(presets.at(p) + 22) == std::uint32_t(bank) &&
                Word(presets.at(p) + 20) == std::uint32_t(program))
                return Take(p) ? std::optional(List()) : std::nullopt;
        return std::nullopt;
    }

private:
    bool Take(std::size_t preset)
    {
        AddHeader(kPhdr, preset);
        if (!CopyZones(kPhdr, preset, true))
            return false;
        for (std::size_t i = 0; i < instruments_.size(); ++i) {
            if (instruments_[i] + 1 >= from_[kInst].count())
                return false; /* the terminal record, or beyond */
            AddHeader(kInst, instruments_[i]);
            if (!CopyZones(kInst, instruments_[i], false))
                return false;
        }
        AddTerminal(kPhdr, "EOP");
        AddTerminal(kInst, "EOI");
        out_[kShdr] = from_[kShdr].bytes; /* every sample keeps its number */
        return true;
    }

    void AddHeader(Chunk t, std::size_t i)
    {
        std::string& out = out_[t];
        out.append(from_[t].at(i), from_[t].record);
        PutWord(&out[out.size() - from_[t].record + kBagIndexAt[t]],
                std::uint32_t(out_[t + 1].size() / kRecordSize[t + 1]));
    }

    /* A terminal header, and the terminal bag, modulator and generator that
       close its three tables. */
    void AddTerminal(Chunk t, const char* name)
    {
        std::string header(kRecordSize[t], '\0');
        std::memcpy(&header[0], name, std::strlen(name));
        out_[t] += header;
        PutWord(&out_[t][out_[t].size() - kRecordSize[t] + kBagIndexAt[t]],
                std::uint32_t(out_[t + 1].size() / kRecordSize[t + 1]));
        AddWord(out_[t + 1], out_[t + 3].size() / kRecordSize[t + 3]);
        AddWord(out_[t + 1], out_[t + 2].size() / kRecordSize[t + 2]);
        out_[t + 2].append(kRecordSize[t + 2], '\0');
        out_[t + 3].append(kRecordSize[t + 3], '\0');
    }

    /* The zones of header i of table t (a preset's or an instrument's):
       its bags, and their modulators and generators; a preset's instruments
       renumbered, in the order first used. False where an index leaves its
       table. */
    bool CopyZones(Chunk t, std::size_t i, bool preset)
    {
        const Table &headers = from_[t], &bags = from_[t + 1], &mods = from_[t + 2],
                    &gens = from_[t + 3];
        const std::size_t first = Word(headers.at(i) + kBagIndexAt[t]),
                          last = Word(headers.at(i + 1) + kBagIndexAt[t]);
        if (first > last || last >= bags.count())
            return false;
        for (std::size_t b = first; b < last; ++b) {
            const std::size_t g0 = Word(bags.at(b)), g1 = Word(bags.at(b + 1)),
                              m0 = Word(bags.at(b) + 2), m1 = Word(bags.at(b + 1) + 2);
            if (g0 > g1 || g1 > gens.count() || m0 > m1 || m1 > mods.count())
                return false;
            AddWord(out_[t + 1], out_[t + 3].size() / gens.record);
            AddWord(out_[t + 1], out_[t + 2].size() / mods.record);
            out_[t + 2].append(mods.at(m0), (m1 - m0) * mods.record);
            for (std::size_t g = g0; g < g1; ++g) {
                out_[t + 3].append(gens.at(g), gens.record);
                if (preset && Word(gens.at(g)) == kGenInstrument)
                    PutWord(&out_[t + 3][out_[t + 3].size() - 2], Instrument(Word(gens.at(g) + 2)));
            }
        }
        return true;
    }

    std::uint32_t Instrument(std::size_t original)
    {
        auto it = std::find(instruments_.begin(), instruments_.end(), original);
        if (it == instruments_.end())
            it = instruments_.insert(it, original);
        return std::uint32_t(it - instruments_.begin());
    }

    std::string List() const
    {
        std::string list = "pdta";
        for (int t = 0; t < kTables; ++t) {
            list += kTableIds[t];
            AddDword(list, out_[t].size());
            list += out_[t];
        }
        std::string chunk = "LIST";
        AddDword(chunk, list.size());
        return chunk + list;
    }

    const std::array<Table, kTables>& from_;
    std::string out_[kTables];
    std::vector<std::size_t> instruments_;
};

/* A SoundFont as FluidSynth's parser reads it through the guitar loader:
   the file's own bytes up to its preset data (the RIFF header, its size
   made to fit, the INFO list, the samples), then the preset data of the
   guitar alone. */
struct GuitarView {
    int fd = -1;
    char riff[8] = {'R', 'I', 'F', 'F'}; /* and the chunk's size */
    std::uint64_t head = 0;
    std::string tail;
    std::uint64_t at = 0;
    std::uint64_t size() const { return head + tail.size(); }
};

bool ReadAt(int fd, char* to, std::size_t n, std::uint64_t at)
{
    while (n > 0) {
        const ssize_t got = pread(fd, to, n, off_t(at));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        to += got, n -= std::size_t(got), at += std::uint64_t(got);
    }
    return true;
}

/* The file's lists: INFO and the samples, passed over; the preset data,
   read and made into the guitar's. */
bool MakeView(GuitarView& v)
{
    struct stat st {};
    char riff[12];
    if (fstat(v.fd, &st) != 0 || !ReadAt(v.fd, riff, 12, 0) || std::memcmp(riff, "RIFF", 4) ||
        std::memcmp(riff + 8, "sfbk", 4))
        return false;
    std::uint64_t at = 12;
    for (const char* id : {"INFO", "sdta", "pdta"}) {
        char list[12];
        if (!ReadAt(v.fd, list, 12, at) || std::memcmp(list, "LIST", 4) ||
            std::memcmp(list + 8, id, 4) || Dword(list + 4) < 4 ||
            at + 8 + Dword(list + 4) > std::uint64_t(st.st_size))
            return false;
        if (std::strcmp(id, "pdta") != 0) {
            at += 8 + Dword(list + 4);
            continue;
        }
        std::string pdta(Dword(list + 4) - 4, '\0');
        if (!ReadAt(v.fd, pdta.data(), pdta.size(), at + 12))
            return false;
        const auto tables = ReadHydra(pdta);
        auto guitar = tables ? OnePreset(*tables).Build(0, kGuitarProgram) : std::nullopt;
        if (!guitar)
            return false;
        v.head = at;
        v.tail = std::move(*guitar);
        PutWord(v.riff + 4, std::uint32_t((v.size() - 8) & 0xffff));
        PutWord(v.riff + 6, std::uint32_t((v.size() - 8) >> 16));
    }
    return true;
}

void* OpenGuitar(const char* path)
{
    auto* v = new GuitarView;
    v->fd = open(path, O_RDONLY | O_CLOEXEC);
    if (v->fd >= 0 && MakeView(*v))
        return v;
    if (v->fd >= 0)
        close(v->fd);
    delete v;
    return nullptr;
}

int ReadGuitar(void* buf, fluid_long_long_t count, void* handle)
{
    auto* v = static_cast<GuitarView*>(handle);
    if (count < 0 || v->at + std::uint64_t(count) > v->size())
        return FLUID_FAILED;
    char* to = static_cast<char*>(buf);
    for (const std::uint64_t end = v->at + std::uint64_t(count); v->at < end;) {
        std::uint64_t n = 0;
        if (v->at < sizeof v->riff) {
            n = std::min<std::uint64_t>(end, sizeof v->riff) - v->at;
            std::memcpy(to, v->riff + v->at, n);
        } else if (v->at < v->head) {
            n = std::min(end, v->head) - v->at;
            if (!ReadAt(v->fd, to, n, v->at))
                return FLUID_FAILED;
        } else {
            n = end - v->at;
            std::memcpy(to, v->tail.data() + (v->at - v->head), n);
        }
        to += n;
        v->at += n;
    }
    return FLUID_OK;
}

int SeekGuitar(void* handle, fluid_long_long_t offset, int origin)
{
    auto* v = static_cast<GuitarView*>(handle);
    const fluid_long_long_t base = origin == SEEK_SET   ? 0
                                   : origin == SEEK_CUR ? fluid_long_long_t(v->at)
                                                        : fluid_long_long_t(v->size());
    if (base + offset < 0 || std::uint64_t(base + offset) > v->size())
        return FLUID_FAILED;
    v->at = std::uint64_t(base + offset);
    return FLUID_OK;
}

fluid_long_long_t TellGuitar(void* handle)
{
    return fluid_long_long_t(static_cast<GuitarView*>(handle)->at);
}

int CloseGuitar(void* handle)
{
    auto* v = static_cast<GuitarView*>(handle);
    close(v->fd);
    delete v;
    return FLUID_OK;
}

} // namespace

void AddGuitarLoader(fluid_synth_t* synth)
{
    fluid_sfloader_t* loader = new_fluid_defsfloader(fluid_synth_get_settings(synth));
    if (!loader)
        return;
    fluid_sfloader_set_callbacks(loader, OpenGuitar, ReadGuitar, SeekGuitar, TellGuitar,
                                 CloseGuitar);
    /* Tried before the loaders the synthesizer came with. */
    fluid_synth_add_sfloader(synth, loader);
}

void SilenceLibraryLogs()
{
    /* FluidSynth's log table has no lock: it is written once, by whichever
       thread comes first (the start-up code's, before any other runs). */
    static const bool silenced = [] {
        for (int level = FLUID_PANIC; level <= FLUID_DBG; level++)
            fluid_set_log_function(level, nullptr, nullptr); /* no function: nothing said */
        /* libinstpatch logs with no domain; every other library's
           messages go on as they would. */
        g_log_set_handler(nullptr, G_LOG_LEVEL_MASK, SayNothingGlib, nullptr);
        return true;
    }();
    (void)silenced;
}

std::string LoadSoundFont(fluid_synth_t* synth, const std::vector<std::string>& paths)
{
    SilenceLibraryLogs();
    AddGuitarLoader(synth);
    bool found = false;
    for (const std::string& path : paths) {
        if (access(path.c_str(), F_OK) != 0)
            continue;
        found = true;
        if (fluid_synth_sfload(synth, path.c_str(), 0) != FLUID_FAILED)
            return path;
        std::fprintf(stderr, "strellan: cannot load the SoundFont %s; trying the next\n",
                     path.c_str());
    }
    std::fprintf(stderr, found ? "strellan: no General MIDI SoundFont would load\n"
                               : "strellan: no General MIDI SoundFont found\n");
    return {};
}

} // namespace strellan
