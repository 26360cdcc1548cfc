// Placeholder runtime library: the door API arrives with door loading.
0
