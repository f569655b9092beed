// Graph evaluation: every reached machine is processed once per chunk, its
// inputs first, then the master's outputs are mixed and converted.
#include "engine/evaluation.h"

#include <cmath>

#include "engine/sequencer.h"
#include "engine/timestamp.h"

namespace lumbrisk {

std::int16_t toSample16(float x) {
    if (x < -32768.0f) return -32768;
    if (x > 32767.0f) return 32767;
    if (std::isnan(x)) return 0;  // would be undefined as an integer conversion
    return static_cast<std::int16_t>(x);
}

const float* evaluate(Song& song, Machine& m, int n) {
    if (m.evalState == EvalState::Silent) return nullptr;
    if (m.evalState == EvalState::Ready) return m.buffer.data();
    if (m.rowsApplied == 0) applyRows(m);

    bool hasInput = false;
    float* buffer = m.buffer.data();
    for (int i = 0; i < m.inputCount; ++i) {
        Machine& input = *m.inputs[i];
        const float* s = evaluate(song, input, n);
        const float gain = m.inputGains[i];
        if (input.muted == 1 || input.forcedMute || gain == 0.0f || s == nullptr) continue;
        if (!hasInput) {
            for (int k = 0; k < 2 * n; ++k)
                buffer[k] = static_cast<float>(static_cast<double>(s[k]) * gain);
        } else {
            for (int k = 0; k < 2 * n; ++k)
                buffer[k] = static_cast<float>(static_cast<double>(s[k]) * gain + buffer[k]);
        }
        hasInput = true;
    }
    m.evalState = EvalState::Ready;

    const std::uint64_t t0 = readTimeStamp();
    const bool sounding = m.unit->process(buffer, n, hasInput);
    const std::uint64_t t1 = readTimeStamp();
    m.profileClocks += static_cast<double>(t1) - static_cast<double>(t0);
    if (!sounding) {
        m.profileSamples += 1;
        m.evalState = EvalState::Silent;
        return nullptr;
    }
    m.profileSamples += n;
    return buffer;
}

void renderChunk(Song& song, std::int16_t* out, int n) {
    float* mix = song.mixBuffer.data();
    for (int k = 0; k < 2 * n; ++k)
        mix[k] = 0.0f;
    for (std::size_t i = 1; i < song.machines.size(); ++i)
        song.machines[i]->evalState = EvalState::Pending;
    for (const MasterOutput& output : song.outputs) {
        const float* b = evaluate(song, *output.machine, n);
        if (output.machine->muted == 1 || output.machine->forcedMute || b == nullptr) continue;
        const double gl = output.gainLeft;
        const double gr = output.gainRight;
        for (int j = 0; j < n; ++j) {
            mix[2 * j] = static_cast<float>(mix[2 * j] + gl * b[2 * j]);
            mix[2 * j + 1] = static_cast<float>(mix[2 * j + 1] + gr * b[2 * j + 1]);
        }
    }
    for (int k = 0; k < 2 * n; ++k)
        out[k] = toSample16(mix[k]);
}

}  // namespace lumbrisk
