// Network-interface device events.
#pragma once

struct drone_uevent;
struct mireld;

void net_uevent(const struct drone_uevent *event, struct mireld *ctx);
