// Whether the machine has a usable network: true when an interface other
// than loopback is up. Traced by the HTTP client beside failed connections.
#pragma once

bool IsNetworkAlive();
