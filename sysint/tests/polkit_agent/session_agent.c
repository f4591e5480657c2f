/* A polkit authentication agent for the login session it runs in, speaking on
 * its controlling terminal (polkit's text listener): it shows which action is
 * asked for and reads the password there. The real-pkexec test answers it. */
#define POLKIT_AGENT_I_KNOW_API_IS_SUBJECT_TO_CHANGE
#include <polkitagent/polkitagent.h>
#include <stdio.h>
#include <unistd.h>

int main(void) {
    GError* error = NULL;
    PolkitSubject* session = polkit_unix_session_new_for_process_sync(getpid(), NULL, &error);
    if (!session) {
        fprintf(stderr, "session_agent: no login session: %s\n", error->message);
        return 2;
    }
    PolkitAgentListener* listener = polkit_agent_text_listener_new(NULL, &error);
    if (!listener) {
        fprintf(stderr, "session_agent: %s\n", error->message);
        return 2;
    }
    gpointer handle =
        polkit_agent_listener_register(listener, POLKIT_AGENT_REGISTER_FLAGS_NONE, session, NULL, NULL, &error);
    if (!handle) {
        fprintf(stderr, "session_agent: cannot register: %s\n", error->message);
        return 3;
    }
    printf("session_agent: registered for session %s\n",
           polkit_unix_session_get_session_id(POLKIT_UNIX_SESSION(session)));
    fflush(stdout);
    g_main_loop_run(g_main_loop_new(NULL, FALSE));
    return 0;
}
