#pragma once

#include <sys/types.h>

// A renderer template: a renderer process that has loaded its libraries,
// fonts and the PDF library's data, reads no document itself, and forks a
// fresh job renderer for each request on its control channel (descriptor
// `control`, see renderer_template_wire.h). Each job renderer is the
// agent's own child (the agent reaps it, sees its processor time and kills
// it), holds only its job's wire (as descriptor 3) and log pipe (as 2)
// besides /dev/null on 0 and 1, and runs in a session of its own.
//
// Returns only in a job renderer, which then enters the sandbox as a
// plainly started one does; the template itself ends when the agent
// closes its end. It serves only while it is single-threaded: forking
// any other process would copy locks that threads gone in the child hold.
void serveAsTemplate(int control);

// In a job renderer forked by serveAsTemplate: the template's pid; else 0.
pid_t rendererTemplatePid();
