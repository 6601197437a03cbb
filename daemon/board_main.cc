// zeqd on the board: the real devices, usbfs and root, nothing installed.
#include "daemon/master.h"

int main(int argc, char** argv, char** envp) { return zeq::runDaemon(argc, argv, envp); }
