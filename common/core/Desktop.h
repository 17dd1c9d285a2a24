#pragma once

// Called first in main(): without a desktop (no DISPLAY, no WAYLAND_DISPLAY) a program still runs,
// on the offscreen platform, as postvane's hidden starts of sender and mailsift need.
void UseOffscreenWithoutDesktop();
