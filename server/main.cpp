// tidewake-server: the dedicated game server.
#include "server/server_loop.h"

int main(int argc, char** argv) { return RunServer(argc, argv); }
