#ifndef KESTROVIA_KESTROVIA_WMP_NETWORK_SERVICE_H
#define KESTROVIA_KESTROVIA_WMP_NETWORK_SERVICE_H

// Disables the media-sharing service "WMPNetworkSvc" and, when it runs,
// stops it, waiting up to 30 one-second polls for the stop. Every failure is
// logged; start-up goes on whatever happens here.
void DisableWmpNetworkService();

#endif
