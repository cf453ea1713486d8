// The main window's long-lived parts that its pages and tools share: the task
// list and the conversion queue. The main page makes them and hands them down
// through the component context, so a tool reaches the ones of the window it
// runs in and nothing holds them at module level.
import { getContext, setContext } from "svelte";
import type { ConversionQueue } from "./conversion_queue";
import type { TaskList } from "./tasks";

export interface MainServices {
  tasks: TaskList;
  conversionQueue: ConversionQueue;
}

const KEY = Symbol("main-services");

// Called once by the main page, while it initialises.
export function provideMainServices(services: MainServices): MainServices {
  setContext(KEY, services);
  return services;
}

// Called by a page or tool of the main window, while it initialises.
export function mainServices(): MainServices {
  const services = getContext<MainServices | undefined>(KEY);
  if (!services) throw new Error("the task list and conversion queue belong to the main window");
  return services;
}
