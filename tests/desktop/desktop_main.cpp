#include "desktop_rig.h"

int main(int argc, char **argv)
{
    return desktop::desktopMain(argc, argv);
}
