// Opening a song once for every front end, and playing it in the engine's
// blocks.
#include "session/session.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <new>

#include "engine/evaluation.h"
#include "engine/factory.h"
#include "engine/loader.h"
#include "engine/sequencer.h"
#include "engine/song.h"
#include "engine/unit_type.h"
#include "engine/validator.h"
#include "songtext/song_text.h"

namespace lumbrisk {

OpenLimits OpenLimits::outsideDefaults() {
    return {defaultRenderBudgetSeconds, std::uint64_t{1} << 30};
}

namespace {

void fail(OpenFailure& failure, OpenFailure::Reason reason, std::string text) {
    failure.reason = reason;
    failure.messages = {Message{std::move(text), 0, 0}};
}

}  // namespace

std::shared_ptr<SongSource> SongSource::make(std::vector<std::uint8_t> image) {
    auto source = std::make_shared<SongSource>();
    source->image_ = std::move(image);
    return source;
}

void SongSource::describe(const Song& song) {
    const std::size_t n = song.machines.size();
    names_.resize(n);
    names_[0] = "master";
    types_.clear();
    inputs_.assign(n, {});
    auto indexOf = [&](const Machine* m) {
        for (std::size_t i = 0; i < n; ++i)
            if (song.machines[i].get() == m) return static_cast<int>(i);
        return 0;
    };
    memoryBytes_ = image_.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Machine& m = *song.machines[i];
        types_.emplace_back(unitTypeName(m.type));
        for (const Machine* input : m.inputs)
            inputs_[i].push_back(indexOf(input));
        memoryBytes_ += sizeof(Machine);
        const UnitDescriptor* d = unitDescriptor(m.type);
        if (i > 0 && d != nullptr && d->memoryBytes != nullptr)
            memoryBytes_ += d->memoryBytes(std::span(m.staticData, m.staticSize));
    }
    for (const MasterOutput& output : song.outputs)
        outputs_.push_back(indexOf(output.machine));
    tempo_ = TempoMap(song);
}

std::shared_ptr<const SongSource> SongSource::fromImage(std::span<const std::uint8_t> image,
                                                        const OpenRequest& request,
                                                        OpenFailure& failure) {
    SongData data;
    if (auto error = readImage(image, &data)) {
        fail(failure, OpenFailure::Reason::badImage, error->text());
        return nullptr;
    }
    auto source = SongSource::make(std::vector<std::uint8_t>(image.begin(), image.end()));
    source->kind_ = SongKind::image;
    source->cost_ = estimateRenderCost(data);
    if (request.names) source->names_ = *request.names;
    if (request.sections) source->sections_ = *request.sections;
    source->describe(*loadSong(source->image_));
    return source;
}

std::shared_ptr<const SongSource> SongSource::fromText(std::string_view text,
                                                       const OpenRequest& request,
                                                       OpenFailure& failure) {
    songc::CompileResult result = songc::compileSongText(text, request.fileName);
    if (!result.ok()) {
        failure.reason = OpenFailure::Reason::badText;
        failure.messages.clear();
        for (const songc::Diagnostic& d : result.diagnostics)
            failure.messages.push_back({d.text(), d.line, d.line > 0 ? d.column : 0});
        return nullptr;
    }
    SongData data;
    readImage(result.image, &data);  // checked by the compiler
    auto source = SongSource::make(std::move(result.image));
    source->kind_ = SongKind::text;
    source->cost_ = estimateRenderCost(data);
    source->names_ = request.names ? *request.names : std::move(result.machineNames);
    source->sections_ = request.sections ? *request.sections : std::move(result.sections);
    for (const songc::Diagnostic& d : result.warnings)
        source->warnings_.push_back({d.text(), d.line, d.line > 0 ? d.column : 0});
    source->describe(*loadSong(source->image_));
    return source;
}

std::shared_ptr<const SongSource> SongSource::fromBytes(std::span<const std::uint8_t> bytes,
                                                        const OpenRequest& request,
                                                        OpenFailure& failure) {
    if (songKind(bytes) == SongKind::text)
        return fromText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                        request, failure);
    return fromImage(bytes, request, failure);
}

std::shared_ptr<const SongSource> SongSource::fromStored(std::span<const std::uint8_t> stored,
                                                         std::vector<std::string> names,
                                                         songc::SongSections sections) {
    auto source = SongSource::make(std::vector<std::uint8_t>(stored.begin(), stored.end()));
    restoreImage(source->image_.data(), source->image_.size());
    source->names_ = std::move(names);
    source->sections_ = std::move(sections);
    SongData data;
    if (!readImage(source->image_, &data)) source->cost_ = estimateRenderCost(data);
    source->describe(*loadSong(source->image_));
    return source;
}

std::optional<int> SongSource::findMachine(std::string_view key) const {
    int index = 0;
    auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), index);
    if (ec == std::errc() && end == key.data() + key.size())
        return index >= 1 && index < machineCount() ? std::optional(index) : std::nullopt;
    for (int i = 1; i < machineCount(); ++i)
        if (names_[static_cast<std::size_t>(i)] == key) return i;
    return std::nullopt;
}

double SongSource::wholeCost() const {
    return cost_.initSeconds +
           cost_.secondsPerSecond * static_cast<double>(tempo_.lengthFrames()) / sampleRate;
}

// ---- the session ---------------------------------------------------------------

Session::Session(std::shared_ptr<const SongSource> source) : source_(std::move(source)) {
    const auto n = static_cast<std::size_t>(source_->machineCount());
    levels_.assign(n, 0.0f);
    muted_.assign(n, 0);
    solo_.assign(n, 0);
}

Session::~Session() = default;

std::unique_ptr<Session> Session::open(std::shared_ptr<const SongSource> source,
                                       const OpenLimits& limits, OpenFailure& failure) {
    char text[256];
    if (limits.maxCostSeconds > 0 && source->wholeCost() > limits.maxCostSeconds) {
        std::snprintf(text, sizeof text,
                      "the song may take up to %.0f processor seconds to play (%.0f to start, "
                      "%.1f per second of audio), more than the %.0f allowed",
                      source->wholeCost(), source->cost().initSeconds,
                      source->cost().secondsPerSecond, limits.maxCostSeconds);
        fail(failure, OpenFailure::Reason::tooCostly, text);
        return nullptr;
    }
    if (limits.maxMemoryBytes > 0 && source->memoryBytes() > limits.maxMemoryBytes) {
        std::snprintf(text, sizeof text,
                      "the song's machines need %llu MB of memory, more than the %llu MB allowed",
                      static_cast<unsigned long long>((source->memoryBytes() + (1 << 20) - 1) >> 20),
                      static_cast<unsigned long long>(limits.maxMemoryBytes >> 20));
        fail(failure, OpenFailure::Reason::tooLarge, text);
        return nullptr;
    }
    try {
        std::unique_ptr<Session> session(new Session(std::move(source)));
        session->restart();
        return session;
    } catch (const std::bad_alloc&) {
        fail(failure, OpenFailure::Reason::noMemory,
             "not enough memory for the song's machines");
        return nullptr;
    }
}

std::unique_ptr<Session> Session::adopt(std::unique_ptr<Song> song) {
    auto source = SongSource::make(song->image);
    source->describe(*song);
    std::unique_ptr<Session> session(new Session(std::move(source)));
    session->song_ = std::move(song);
    return session;
}

void Session::restart() {
    song_.reset();  // its memory goes before the next one's comes
    song_ = loadSong(source_->image_);
    createUnits(*song_);
    position_ = 0;
    blockFrames_ = 0;
    blockTaken_ = 0;
    std::fill(levels_.begin(), levels_.end(), 0.0f);
    applyAudition();
}

void Session::step(std::int16_t* out) {
    blockFrames_ = renderFrames(*song_, out, framesPerBlock);
    blockTaken_ = 0;
    measureLevels(out);
}

int Session::renderBlock(std::int16_t* out) {
    if (song_->songEnded != 0) return 0;
    step(out);
    blockTaken_ = blockFrames_;
    position_ += static_cast<std::uint64_t>(blockFrames_);
    return blockFrames_;
}

template <typename Sample, typename Convert>
int Session::renderInto(Sample* out, int frames, Convert convert) {
    int written = 0;
    while (written < frames) {
        if (blockTaken_ == blockFrames_) {
            if (song_->songEnded != 0) break;
            step(block_);
            if (blockFrames_ == 0) break;
        }
        const int n = std::min(frames - written, blockFrames_ - blockTaken_);
        const std::int16_t* from = block_ + 2 * blockTaken_;
        for (int i = 0; i < 2 * n; ++i)
            out[2 * written + i] = convert(from[i]);
        blockTaken_ += n;
        written += n;
    }
    position_ += static_cast<std::uint64_t>(written);
    return written;
}

int Session::render(std::int16_t* out, int frames) {
    return renderInto(out, frames, [](std::int16_t v) { return v; });
}

int Session::render(float* out, int frames) {
    return renderInto(out, frames,
                      [](std::int16_t v) { return static_cast<float>(v) / 32768.0f; });
}

bool Session::ended() const {
    return song_->songEnded != 0 && blockTaken_ == blockFrames_;
}

std::uint32_t Session::tickNow() const {
    const Song& s = *song_;
    return s.tickPosition == 0 || s.currentTick == 0 ? s.currentTick : s.currentTick - 1;
}

std::uint64_t Session::seek(std::uint64_t frame) {
    if (frame < position_) restart();
    while (position_ < frame) {
        if (blockTaken_ == blockFrames_) {
            if (song_->songEnded != 0) break;
            step(block_);
            if (blockFrames_ == 0) break;
        }
        const std::uint64_t n =
            std::min<std::uint64_t>(frame - position_, blockFrames_ - blockTaken_);
        blockTaken_ += static_cast<int>(n);
        position_ += n;
    }
    return position_;
}

namespace {

float peak(const float* samples, int count) {
    float p = 0.0f;
    for (int i = 0; i < count; ++i)
        p = std::max(p, std::fabs(samples[i]));
    return p;
}

}  // namespace

// A machine's buffer holds its last chunk of the block (a block is one chunk
// or a few, cut at tick boundaries), and beyond that chunk what the block's
// earlier chunks left: its peak is what a meter shows for the block.
void Session::measureLevels(const std::int16_t* out) {
    const Song& song = *song_;
    int outputPeak = 0;
    const int values = 2 * blockFrames_;
    for (int i = 0; i < values; ++i)
        outputPeak = std::max(outputPeak, std::abs(static_cast<int>(out[i])));
    levels_[0] = static_cast<float>(outputPeak) / 32768.0f;
    for (std::size_t i = 1; i < song.machines.size(); ++i) {
        const Machine& m = *song.machines[i];
        const bool sounded = m.evalState == EvalState::Ready && m.muted == 0 && !m.forcedMute;
        levels_[i] = sounded ? peak(m.buffer.data(), values) / 32768.0f : 0.0f;
    }
}

float Session::level(int index) const {
    if (index < 0 || index >= machineCount()) return 0.0f;
    return levels_[static_cast<std::size_t>(index)];
}

// ---- auditioning ----------------------------------------------------------------

bool Session::setMuted(int index, bool muted) {
    if (index < 1 || index >= machineCount()) return false;
    muted_[static_cast<std::size_t>(index)] = muted ? 1 : 0;
    applyAudition();
    return true;
}

bool Session::setSolo(int index, bool solo) {
    if (index < 1 || index >= machineCount()) return false;
    solo_[static_cast<std::size_t>(index)] = solo ? 1 : 0;
    applyAudition();
    return true;
}

bool Session::muted(int index) const {
    return index >= 1 && index < machineCount() && muted_[static_cast<std::size_t>(index)] != 0;
}

bool Session::solo(int index) const {
    return index >= 1 && index < machineCount() && solo_[static_cast<std::size_t>(index)] != 0;
}

// With machines soloed, what is heard is the sound that passes through one
// of them: an edge carries sound when it leads into a soloed machine or comes
// out of one (or out of what a soloed machine feeds). An effect's dry inputs
// still feed it, but their own ways to the mix are cut.
void Session::applyAudition() {
    const std::size_t n = song_->machines.size();
    const auto& inputs = source_->inputs_;
    std::vector<std::uint8_t> leadsIn(n, 0), comesOut(n, 0);
    bool anySolo = false;
    for (std::size_t i = 1; i < n; ++i)
        if (solo_[i] != 0) {
            anySolo = true;
            leadsIn[i] = comesOut[i] = 1;
        }
    if (anySolo) {
        // Upstream of a soloed machine: follow inputs back.
        for (bool changed = true; changed;) {
            changed = false;
            for (std::size_t i = 1; i < n; ++i)
                if (leadsIn[i] != 0)
                    for (int k : inputs[i])
                        if (leadsIn[static_cast<std::size_t>(k)] == 0) {
                            leadsIn[static_cast<std::size_t>(k)] = 1;
                            changed = true;
                        }
        }
        // Downstream: what takes a soloed machine's sound as input.
        for (bool changed = true; changed;) {
            changed = false;
            for (std::size_t i = 1; i < n; ++i)
                if (comesOut[i] == 0)
                    for (int k : inputs[i])
                        if (comesOut[static_cast<std::size_t>(k)] != 0) {
                            comesOut[i] = 1;
                            changed = true;
                            break;
                        }
        }
    }
    for (std::size_t i = 1; i < n; ++i) {
        Machine& m = *song_->machines[i];
        m.forcedMute = muted_[i] != 0;
        for (std::size_t k = 0; k < inputs[i].size() && k < m.inputCut.size(); ++k) {
            const auto from = static_cast<std::size_t>(inputs[i][k]);
            m.inputCut[k] = anySolo && leadsIn[i] == 0 && comesOut[from] == 0 ? 1 : 0;
        }
    }
    for (std::size_t o = 0; o < song_->outputs.size(); ++o)
        song_->outputs[o].cut =
            anySolo && comesOut[static_cast<std::size_t>(source_->outputs_[o])] == 0;
}

std::vector<MachineProfile> Session::profile() const {
    std::vector<MachineProfile> lines;
    for (std::size_t i = 0; i < song_->machines.size(); ++i) {
        const Machine& m = *song_->machines[i];
        lines.push_back({source_->machineType(static_cast<int>(i)), m.profileClocks,
                         m.profileSamples, m.muted != 0});
    }
    return lines;
}

}  // namespace lumbrisk
