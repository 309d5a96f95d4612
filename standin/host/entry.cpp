// The stand-in host's entry point. Quorbell.exe carries the host's address range and the few
// pieces of its own the host range calls into; everything else of the stand-in (the scenarios,
// the world, the renderer, the record) is quorbell_standin.dll beside it, which the executable
// imports, so that the file on disk is the size of the game's executable. The stand-in at
// another base (Quorbell_rebased.exe) links all of it into the executable.
#include "host.h"

int main(int argc, char** argv)
{
    return StandinMain(argc, argv);
}
