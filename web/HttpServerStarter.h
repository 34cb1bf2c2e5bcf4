#pragma once

// Hands the web front end to the server core, which starts it during its start-up.
void RegisterHttpServerStarter();
