#pragma once

// Texts the desktop application shows the local user where the original wording names another
// desktop's screens, settings or devices: what is true on this Linux desktop instead. Texts that
// go to a client or into a stored file never come from here.

namespace norvane::linux_wording {

// --- design system ---

// --- splash ---

// --- application shell ---

// --- view models and cards ---

}  // namespace norvane::linux_wording
