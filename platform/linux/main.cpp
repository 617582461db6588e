/*
 * main.cpp - the start-up code: what the C runtime's WinMainCRTStartup and
 * the loader do for a GUI program on Windows.
 */
#include "platform/linux/startup.h"
#include "platform/win32.h"

#include <stdlib.h>

/* Any non-null value: the stand-in has one module, the program itself. */
static struct Module {
    int unused;
} s_module;

int main()
{
    WinmmProcessAttach();
    /* Run by exit() wherever the process ends: after WinMain, or where the
       dialog manager ends it (the display lost). */
    atexit(WinmmProcessDetach);
    char cmdLine[] = "";
    return WinMain(reinterpret_cast<HINSTANCE>(&s_module), NULL, cmdLine, SW_SHOWNORMAL);
}
