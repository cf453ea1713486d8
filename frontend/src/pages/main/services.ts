// Makes the main window's task list and conversion queue, wired to the native
// side; the main page provides them to its pages and tools.
import { call, listen, newId } from "../../client";
import { ConversionQueue } from "../../shared/conversion_queue";
import type { MainServices } from "../../shared/main_services";
import { TaskList } from "../../shared/tasks";

export function createMainServices(): MainServices {
  const tasks = new TaskList();
  const conversionQueue = new ConversionQueue({ invoke: call, listen, newId }, tasks);
  return { tasks, conversionQueue };
}
