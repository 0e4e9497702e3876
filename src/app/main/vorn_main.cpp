// The process entry point; on Windows Qt's WinMain reaches it with the
// process arguments.
#include "main.h"

int main(int argc, char** argv)
{
    return qMain(argc, argv);
}
