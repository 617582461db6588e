/*
 * soundfont.cpp - the search path, and the first SoundFont on it that
 * loads.
 */
#include "platform/linux/winmm/soundfont.h"

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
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

/* Little-endian fields, as a SoundFont keeps them. */
std::size_t Get(const char* p, int bytes)
{
    std::size_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | std::uint8_t(p[i]);
    return v;
}

void Put(char* p, std::size_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = char(v >> 8 * i);
}

std::string Field(std::size_t v, int bytes)
{
    std::string s(std::size_t(bytes), '\0');
    Put(s.data(), v, bytes);
    return s;
}

/* The nine tables of a SoundFont's preset data, in their order: presets,
   their zones ("bags"), the zones' modulators and generators; the same of
   instruments; the sample headers. Each ends in a terminal record. A
   header gives its first zone, and a zone its first modulator and
   generator: each runs to where the next one's begins. */
constexpr const char* kTableIds[] = {"phdr", "pbag", "pmod", "pgen", "inst",
                                     "ibag", "imod", "igen", "shdr"};
constexpr std::size_t kRecord[] = {38, 4, 10, 4, 22, 4, 10, 4, 46};
constexpr std::size_t kFirstZoneAt[] = {24, 0, 0, 0, 20};
enum { kPresets = 0, kInstruments = 4, kSampleHeaders = 8, kTables = 9 };
constexpr std::size_t kInstrumentGenerator = 41;

/* The preset data of the guitar alone: its preset, with its zones, and the
   instruments they use, each renumbered in its new table; every sample
   header, so that the samples keep their numbers. */
class GuitarPresetData {
public:
    /* The tables of a preset data list (what follows its "pdta"). */
    bool Read(std::string_view pdta)
    {
        for (int t = 0; t < kTables; ++t) {
            if (pdta.size() < 8 || pdta.substr(0, 4) != kTableIds[t])
                return false;
            const std::size_t size = Get(pdta.data() + 4, 4);
            if (size > pdta.size() - 8 || size % kRecord[t] != 0)
                return false;
            in_[t] = pdta.substr(8, size);
            pdta.remove_prefix(8 + size);
        }
        return true;
    }

    /* The new list; none without the guitar, or where an index runs outside
       its table. */
    std::optional<std::string> Build()
    {
        for (std::size_t p = 0; p + 1 < Count(kPresets); ++p) {
            if (Get(At(kPresets, p) + 20, 2) != kGuitarProgram || Get(At(kPresets, p) + 22, 2) != 0)
                continue;
            if (!Copy(kPresets, p))
                return std::nullopt;
            for (std::size_t i = 0; i < instruments_.size(); ++i)
                if (!Copy(kInstruments, instruments_[i]))
                    return std::nullopt;
            End(kPresets, "EOP");
            End(kInstruments, "EOI");
            out_[kSampleHeaders] = in_[kSampleHeaders];
            std::string list = "pdta";
            for (int t = 0; t < kTables; ++t)
                list += kTableIds[t] + Field(out_[t].size(), 4) + out_[t];
            return "LIST" + Field(list.size(), 4) + list;
        }
        return std::nullopt;
    }

private:
    std::size_t Count(int t) const { return in_[t].size() / kRecord[t]; }
    const char* At(int t, std::size_t i) const { return in_[t].data() + i * kRecord[t]; }
    std::size_t Made(int t) const { return out_[t].size() / kRecord[t]; }

    /* Header i of table t (a preset's or an instrument's) and its zones. */
    bool Copy(int t, std::size_t i)
    {
        if (i + 1 >= Count(t))
            return false; /* the terminal record, or beyond */
        const std::size_t first = Get(At(t, i) + kFirstZoneAt[t], 2),
                          last = Get(At(t, i + 1) + kFirstZoneAt[t], 2);
        if (first > last || last >= Count(t + 1))
            return false;
        out_[t].append(At(t, i), kRecord[t]);
        Put(&out_[t][out_[t].size() - kRecord[t] + kFirstZoneAt[t]], Made(t + 1), 2);
        for (std::size_t z = first; z < last; ++z) {
            const char *zone = At(t + 1, z), *next = At(t + 1, z + 1);
            const std::size_t g0 = Get(zone, 2), g1 = Get(next, 2), m0 = Get(zone + 2, 2),
                              m1 = Get(next + 2, 2);
            if (g0 > g1 || g1 > Count(t + 3) || m0 > m1 || m1 > Count(t + 2))
                return false;
            out_[t + 1] += Field(Made(t + 3), 2) + Field(Made(t + 2), 2);
            out_[t + 2].append(At(t + 2, m0), (m1 - m0) * kRecord[t + 2]);
            for (std::size_t g = g0; g < g1; ++g) {
                std::string gen(At(t + 3, g), kRecord[t + 3]);
                if (t == kPresets && Get(gen.data(), 2) == kInstrumentGenerator)
                    Put(gen.data() + 2, Renumbered(Get(gen.data() + 2, 2)), 2);
                out_[t + 3] += gen;
            }
        }
        return true;
    }

    std::size_t Renumbered(std::size_t instrument)
    {
        auto it = std::find(instruments_.begin(), instruments_.end(), instrument);
        if (it == instruments_.end())
            it = instruments_.insert(it, instrument);
        return std::size_t(it - instruments_.begin());
    }

    /* The terminal records of table t and of its zones, modulators and
       generators. */
    void End(int t, const char* name)
    {
        std::string header(kRecord[t], '\0');
        header.replace(0, std::strlen(name), name);
        Put(header.data() + kFirstZoneAt[t], Made(t + 1), 2);
        out_[t] += header;
        out_[t + 1] += Field(Made(t + 3), 2) + Field(Made(t + 2), 2);
        out_[t + 2].append(kRecord[t + 2], '\0');
        out_[t + 3].append(kRecord[t + 3], '\0');
    }

    std::string_view in_[kTables];
    std::string out_[kTables];
    std::vector<std::size_t> instruments_;
};

/* A SoundFont as FluidSynth's parser reads it through the guitar loader:
   the RIFF header with its size made to fit, the file's own bytes up to
   its preset data (the INFO list and the samples), then the guitar's. */
struct GuitarView {
    int fd = -1;
    std::string front;
    std::size_t head = 0;
    std::string tail;
    std::size_t at = 0;
    std::size_t size() const { return head + tail.size(); }
    ~GuitarView()
    {
        if (fd >= 0)
            close(fd);
    }
};

bool ReadAt(int fd, char* to, std::size_t n, std::size_t at)
{
    while (n > 0) {
        const ssize_t got = pread(fd, to, n, off_t(at));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        to += got, n -= std::size_t(got), at += std::size_t(got);
    }
    return true;
}

/* The size of the list at `at` in the file when it is an id list that
   fits in it, else 0. */
std::size_t ListSize(int fd, std::size_t fileSize, std::size_t at, const char* id)
{
    char list[12];
    if (fileSize < at + 12 || !ReadAt(fd, list, 12, at) || std::memcmp(list, "LIST", 4) != 0 ||
        std::memcmp(list + 8, id, 4) != 0)
        return 0;
    const std::size_t size = Get(list + 4, 4);
    return size >= 4 && size <= fileSize - at - 8 ? size : 0;
}

void* OpenGuitar(const char* path)
{
    auto v = std::make_unique<GuitarView>();
    v->fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat st {};
    char riff[12];
    if (v->fd < 0 || fstat(v->fd, &st) != 0 || !ReadAt(v->fd, riff, 12, 0) ||
        std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "sfbk", 4) != 0)
        return nullptr;
    const std::size_t fileSize = std::size_t(st.st_size);
    std::size_t at = 12;
    for (const char* id : {"INFO", "sdta"}) {
        const std::size_t size = ListSize(v->fd, fileSize, at, id);
        if (size == 0)
            return nullptr;
        at += 8 + size;
    }
    const std::size_t size = ListSize(v->fd, fileSize, at, "pdta");
    std::string pdta(size > 4 ? size - 4 : 0, '\0');
    GuitarPresetData guitar;
    std::optional<std::string> tail;
    if (pdta.empty() || !ReadAt(v->fd, pdta.data(), pdta.size(), at + 12) || !guitar.Read(pdta) ||
        !(tail = guitar.Build()))
        return nullptr;
    v->head = at;
    v->tail = std::move(*tail);
    v->front = "RIFF" + Field(v->size() - 8, 4);
    return v.release();
}

int ReadGuitar(void* buf, fluid_long_long_t count, void* handle)
{
    auto* v = static_cast<GuitarView*>(handle);
    if (count < 0 || std::size_t(count) > v->size() - v->at)
        return FLUID_FAILED;
    char* to = static_cast<char*>(buf);
    for (const std::size_t end = v->at + std::size_t(count); v->at < end;) {
        std::size_t n = 0;
        if (v->at < v->front.size()) {
            n = std::min(end, v->front.size()) - v->at;
            std::memcpy(to, v->front.data() + v->at, n);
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
    const fluid_long_long_t to = offset + (origin == SEEK_SET   ? 0
                                           : origin == SEEK_CUR ? fluid_long_long_t(v->at)
                                                                : fluid_long_long_t(v->size()));
    if (to < 0 || std::size_t(to) > v->size())
        return FLUID_FAILED;
    v->at = std::size_t(to);
    return FLUID_OK;
}

fluid_long_long_t TellGuitar(void* handle)
{
    return fluid_long_long_t(static_cast<GuitarView*>(handle)->at);
}

int CloseGuitar(void* handle)
{
    delete static_cast<GuitarView*>(handle);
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
