// What a status line needs of the terminal standard output goes to.
#pragma once

namespace lumbrisk {

// Standard output is a terminal (or a console).
bool outputIsTerminal();
// Its width in columns now; 0 when it cannot tell.
int terminalColumns();
// Lets a console take the cursor movements and line clearing a terminal
// takes; nothing where they always work.
void enableTerminalEscapes();

}  // namespace lumbrisk
