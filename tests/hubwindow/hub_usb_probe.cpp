// A hub worker in a program of its own, for tests on the emulated USB bus
// (whose devices only a child process of the bus can see). It reads one
// command per line from its standard input, runs it on the worker and
// prints every event the worker emitted, one per line (line breaks inside
// an event as "\n"), then "done":
//   start | poll | choose <text> | name <index> <name> | events | quit
#include <QCoreApplication>

#include <iostream>
#include <string>

#include "QuelWorker.h"
#include "hub_recorder.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QuelWorker worker(nullptr);
  hub_test::Recorder recorder;
  recorder.onEvent = [](const std::string& e) {
    std::string line;
    for (char c : e) line += c == '\n' ? std::string("\\n") : std::string(1, c);
    std::cout << line << "\n";
  };
  recorder.connectTo(&worker);
  std::string line;
  while (std::getline(std::cin, line)) {
    const std::string command = line.substr(0, line.find(' '));
    const std::string rest = line.size() > command.size() ? line.substr(command.size() + 1) : "";
    if (command == "start") {
      worker.start();
    } else if (command == "poll") {
      worker.pollQuelForChanges();
    } else if (command == "choose") {
      worker.connectUserChosenQuel(QString::fromStdString(rest));
    } else if (command == "name") {
      const size_t space = rest.find(' ');
      worker.changePortName(QString::fromStdString(rest.substr(space + 1)), std::stoi(rest.substr(0, space)));
    } else if (command == "events") {
      worker.showEventLogs();
    } else if (command == "quit") {
      break;
    }
    std::cout << "done" << std::endl;
  }
  return 0;
}
