#pragma once

// The program's entry and its start-up steps, in this order: file types, application object with
// its menu bar, the application's menu handler, then the main window.
int Main(int argc, char** argv);
void Startup();
void InitFileTypes();
void NewAppInstance();
void ApplicationAddMenuHandlers();
void MakeDefaultView();
