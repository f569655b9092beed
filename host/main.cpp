// lumbrisk: plays the built-in song on the default sound device until a key
// is pressed or the song is over, and reports each machine's processor time.
#include <cstdio>
#include <string>

#include "host/player.h"
#include "platform/console.h"
#include "platform/wave_out.h"
#include "song/builtin_song.h"

using namespace lumbrisk;

int main(int argc, char** argv) {
    const auto stored = builtinSongStored();
    if (stored.empty()) {
        std::fprintf(stderr, "lumbrisk: no song is built in\n");
        return 1;
    }
    const PlayerOptions options = parseCommandLine(argc, argv);

    Wakeup wake;
    installStopSignals(wake);
    // Taken over from the start, so a key pressed during start-up is neither
    // echoed nor lost in a line buffer.
    KeyWatch keys;

    const auto device = makeDefaultWaveOut();
    Player player(options, *device);
    player.setFinishListener([&wake] { wake.notify(); });
    const int status = player.startPlayer(stored);
    if (const std::string advice = device->unavailableAdvice(); status != 0 && !advice.empty())
        std::fprintf(stderr, "lumbrisk: %s\n", advice.c_str());

    std::fputs("Now playing: Korva - Lumbrisk\n", stdout);
    std::fputs(
        options.dumpEnabled ? "Dumping wav...\n" : "Run with -wav flag to dump song to .wav\n",
        stdout);
    player.startPlayback();
    std::fputs("Press a key to stop...\n", stdout);
    std::fflush(stdout);

    // Without a device nothing would ever end the wait but a key.
    if (status == 0)
        keys.waitForKey(wake, [&player] { return player.playbackFinished() || stopSignalled(); });
    keys.restore();

    std::fputs("Stopping...\n", stdout);
    player.printProfile(stdout);
    return status == 0 && !player.dumpFailed() ? 0 : 1;
}
